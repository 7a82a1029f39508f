import { abortError } from '../erros/CvlError';

// Settles like the call, unless the signal aborts first. The backend is not told: its late
// answer is dropped. With `aoAbortar` the caller may do something on abort (a question
// tells the backend to stop).
export function comCancelamento<T>(
  chamada: () => Promise<T>,
  signal?: AbortSignal,
  aoAbortar?: () => void,
): Promise<T> {
  if (signal?.aborted) return Promise.reject(abortError());
  const promessa = chamada();
  if (!signal) return promessa;
  return new Promise<T>((resolve, reject) => {
    const abortar = () => {
      aoAbortar?.();
      reject(abortError());
    };
    signal.addEventListener('abort', abortar, { once: true });
    promessa.then(
      (valor) => {
        signal.removeEventListener('abort', abortar);
        resolve(valor);
      },
      (erro: unknown) => {
        signal.removeEventListener('abort', abortar);
        reject(erro);
      },
    );
  });
}
