interface SpinnerProps {
  size: number;
  /** Defaults to the surrounding text colour. */
  color?: string;
  label?: string;
}

export function Spinner({ size, color, label }: SpinnerProps) {
  return (
    <span
      className="spinner"
      role={label ? "status" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={{ width: size, height: size, color }}
    />
  );
}

/** The 24 px accent spinner a screen shows, centred, while it fetches what it draws. */
export function ScreenSpinner() {
  return (
    <div className="centered-page">
      <Spinner size={24} label="Chargement" />
    </div>
  );
}
