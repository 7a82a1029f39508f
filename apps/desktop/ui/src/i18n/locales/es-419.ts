// Latin American Spanish: where it says a thing otherwise than the Spanish of Spain.
import { comDiferencas, type Diferencas } from '../diferencas';
import type { Traducoes } from './en';
import esES from './es-ES';

export const diferencas: Diferencas<Traducoes> = {
  device: { rescan: 'Volver a escanear' },
  scan: { running: 'Escaneando el dispositivo…' },
  sidebar: { noMatch: 'Ninguna tabla coincide con “{needle}”' },
  query: {
    runHint: 'Ctrl+Enter',
    writeWarning: 'Cierra la aplicación en el celular antes de editar',
  },
  error: {
    not_debuggable_hint:
      'Las versiones de producción no exponen /data/data. Instala la variante de depuración y vuelve a escanear.',
    corrupt: 'Base de datos corrupta',
    invalid_argument: 'Solicitud inválida',
  },
  table: {
    tooLongToEdit:
      'Demasiado largo para editarlo aquí ({count, plural, one {# carácter} other {# caracteres}}); no se escribió nada',
  },
  assistant: {
    undoWarning: 'Esto también deshace lo que la aplicación del celular escribió después del primer cambio del agente.',
    undone: '{name} volvió a la copia anterior',
    accountSource: 'Leído de la CLI instalada en esta computadora, no guardado por la herramienta',
  },
  contencao: {
    titulo: 'Esta parte de la pantalla falló',
    detalhe: 'El error quedó registrado para corregirlo. El resto de la aplicación sigue funcionando.',
  },
};

const es419: Traducoes = comDiferencas(esES, diferencas);

export default es419;
