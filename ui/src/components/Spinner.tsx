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
