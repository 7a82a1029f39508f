export function ProgressBar({ label, value, max }: { label: string; value?: number | null; max?: number | null }) {
  const determinada = typeof value === 'number' && typeof max === 'number' && max > 0;
  const fracao = determinada ? Math.min(1, Math.max(0, value / max)) : 0;
  return (
    <div
      className={`cvl-progress${determinada ? '' : ' cvl-progress--indeterminate'}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={determinada ? 0 : undefined}
      aria-valuemax={determinada ? max : undefined}
      aria-valuenow={determinada ? value : undefined}
    >
      <span className="cvl-progress__fill" style={determinada ? { width: `${fracao * 100}%` } : undefined} />
    </div>
  );
}
