// Lenient reading of JSON that an assistant or a tool wrote: a failure is "not this shape", never an error.

// The value of the text, or undefined when it is not exactly one JSON value.
export function lerJson(texto: string): unknown {
  try {
    return JSON.parse(texto) as unknown;
  } catch {
    return undefined;
  }
}

export function eObjeto(valor: unknown): valor is Record<string, unknown> {
  return typeof valor === 'object' && valor !== null && !Array.isArray(valor);
}
