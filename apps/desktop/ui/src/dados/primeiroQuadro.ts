// The backend calls the window makes as it starts, held until its first frame is painted. Each answer
// that came in before that frame would be one more task on the page's one thread (a render of the
// workspace, a contract check), and the browser draws a frame only once no such task is waiting: the
// first screen would reach the glass behind every answer of the start instead of before them. The
// device list that the first screen shows is not held (it is asked for before the first render).
//
// Nothing is held unless the page's start asked for it: a screen rendered any other way (the tests, a
// second root) calls the backend at once, as before.

type Soltar = () => void;

let espera: Promise<void> | null = null;

// The longest the calls wait for the first frame: a window that starts hidden draws no frame, and its
// calls then go out after this.
export const ESPERA_MAXIMA_MS = 1000;

// Holds every call made through `depoisDoPrimeiroQuadro` until the returned function is called (once is
// enough; later calls do nothing).
export function segurarAteOPrimeiroQuadro(): Soltar {
  let soltar: Soltar = () => undefined;
  const segura = new Promise<void>((pronto) => {
    soltar = pronto;
  });
  espera = segura;
  return () => {
    soltar();
    if (espera === segura) espera = null;
  };
}

// Runs `chamar` now, or once the first frame is painted while the start holds the calls.
export function depoisDoPrimeiroQuadro<T>(chamar: () => Promise<T>): Promise<T> {
  return espera ? espera.then(chamar) : chamar();
}

// Calls `soltar` when the frame after the next one begins, which the browser starts only once the next
// one (the first screen, when called as it is committed) has been handed to the compositor; or after
// `ESPERA_MAXIMA_MS` when no frame comes.
export function soltarDepoisDoQuadro(soltar: Soltar): void {
  const prazo = setTimeout(soltar, ESPERA_MAXIMA_MS);
  if (typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      clearTimeout(prazo);
      soltar();
    }),
  );
}
