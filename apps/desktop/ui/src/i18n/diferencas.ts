// A locale written as its differences from a near one: a group it names replaces only the texts it
// names, and every other text is the base's, so a text added to the base reaches both.
type Tabela = Record<string, Record<string, string>>;

export type Diferencas<T extends Tabela> = { [G in keyof T]?: { [C in keyof T[G]]?: string } };

export function comDiferencas<T extends Tabela>(base: T, diferencas: Diferencas<T>): T {
  return Object.fromEntries(
    Object.entries(base).map(([grupo, textos]) => [grupo, { ...textos, ...diferencas[grupo] }]),
  ) as T;
}
