import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import "./SignaturePad.css";

interface SignaturePadProps {
  width?: number;
  height?: number;
  /** Receives the drawing as a PNG data URL after each stroke, or null once cleared. */
  onChange: (signature: string | null) => void;
}

/** Backing pixels per displayed pixel, so strokes stay sharp on dense screens. */
const SCALE = 2;

function prepare(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.setTransform(SCALE, 0, 0, SCALE, 0, 0);
  context.fillStyle = "#1A2332";
  context.fillRect(0, 0, canvas.width / SCALE, canvas.height / SCALE);
  context.strokeStyle = "#8BC34A";
  context.lineWidth = 2.5;
  context.lineCap = "round";
  context.lineJoin = "round";
  return context;
}

export function SignaturePad({ width = 400, height = 180, onChange }: SignaturePadProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawing = useRef(false);
  const inkedRef = useRef(false);
  const [inked, setInked] = useState(false);

  useEffect(() => {
    if (canvasRef.current) prepare(canvasRef.current);
  }, [width, height]);

  const position = (event: MouseEvent<HTMLCanvasElement>) => {
    const canvas = event.currentTarget;
    const box = canvas.getBoundingClientRect();
    const factor = canvas.width / box.width / SCALE;
    return { x: (event.clientX - box.left) * factor, y: (event.clientY - box.top) * factor };
  };

  const onMouseDown = (event: MouseEvent<HTMLCanvasElement>) => {
    const context = event.currentTarget.getContext("2d");
    if (!context) return;
    const { x, y } = position(event);
    context.beginPath();
    context.moveTo(x, y);
    drawing.current = true;
  };

  const onMouseMove = (event: MouseEvent<HTMLCanvasElement>) => {
    if (!drawing.current) return;
    const context = event.currentTarget.getContext("2d");
    if (!context) return;
    const { x, y } = position(event);
    context.lineTo(x, y);
    context.stroke();
    if (!inkedRef.current) {
      inkedRef.current = true;
      setInked(true);
    }
  };

  const endStroke = (event: MouseEvent<HTMLCanvasElement>) => {
    if (!drawing.current) return;
    drawing.current = false;
    if (inkedRef.current) onChange(event.currentTarget.toDataURL("image/png"));
  };

  const clear = useCallback(() => {
    if (canvasRef.current) prepare(canvasRef.current);
    drawing.current = false;
    inkedRef.current = false;
    setInked(false);
    onChange(null);
  }, [onChange]);

  return (
    <div className="signature-pad">
      {/* Shown at its nominal size, or narrower (same proportions) in a small window. */}
      <div className="signature-surface" style={{ width: width + 4 }}>
        <canvas
          ref={canvasRef}
          width={width * SCALE}
          height={height * SCALE}
          aria-label="Zone de signature"
          onMouseDown={onMouseDown}
          onMouseMove={onMouseMove}
          onMouseUp={endStroke}
          onMouseLeave={endStroke}
        />
        {!inked && <span className="signature-hint">Signez ici avec la souris</span>}
      </div>
      {inked && (
        <button type="button" className="signature-clear" onClick={clear}>
          Effacer la signature
        </button>
      )}
    </div>
  );
}
