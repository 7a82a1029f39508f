// The glyph of an assistant on the rail: a drawing for the known icon names, else the name's initial.
const TRACO = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.6,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

function Glifo({ icone }: { icone: string }) {
  switch (icone) {
    case 'anthropic':
      return (
        <g {...TRACO}>
          <path d="M8.5 2v13M2 8.5h13M3.9 3.9l9.2 9.2M13.1 3.9l-9.2 9.2" />
        </g>
      );
    case 'openai':
      return (
        <g {...TRACO}>
          <path d="M8.5 1.8l5.8 3.35v6.7L8.5 15.2l-5.8-3.35v-6.7z" />
          <path d="M8.5 5.2v6.6M5.6 6.85l5.8 3.3M11.4 6.85l-5.8 3.3" />
        </g>
      );
    case 'google':
      return (
        <path
          fill="currentColor"
          d="M8.5 1.5c.6 3.9 3.1 6.4 7 7-3.9.6-6.4 3.1-7 7-.6-3.9-3.1-6.4-7-7 3.9-.6 6.4-3.1 7-7z"
        />
      );
    case 'kimi':
      return <path fill="currentColor" d="M10.6 2.1a6.6 6.6 0 1 0 4.3 9.4 5.4 5.4 0 1 1-4.3-9.4z" />;
    case 'ollama':
      return (
        <g {...TRACO}>
          <path d="M5.4 7.2V3.1c0-.8.9-1.2 1.4-.5l.8 1.3M11.6 7.2V3.1c0-.8-.9-1.2-1.4-.5l-.8 1.3" />
          <path d="M4.2 15v-3.6c0-2.6 1.9-4.6 4.3-4.6s4.3 2 4.3 4.6V15" />
          <path d="M7 11.6h3M7.1 9.7h.01M9.9 9.7h.01" />
        </g>
      );
    default:
      return null;
  }
}

const CONHECIDOS = new Set(['anthropic', 'openai', 'google', 'kimi', 'ollama']);

export function IconeDoAssistente({ icone, nome }: { icone: string; nome: string }) {
  if (!CONHECIDOS.has(icone)) {
    return (
      <span className="cvl-icone-assistente cvl-icone-assistente--letra" aria-hidden="true">
        {nome.charAt(0).toUpperCase()}
      </span>
    );
  }
  return (
    <svg className="cvl-icone-assistente" width={17} height={17} viewBox="0 0 17 17" aria-hidden="true">
      <Glifo icone={icone} />
    </svg>
  );
}
