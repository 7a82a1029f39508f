export function Spinner() {
  return <span className="cvl-spinner" aria-hidden="true" />;
}
