import { useEffect, useRef } from "react";

export interface AboutDialogProps {
  version: string;
  onClose: () => void;
}

export function AboutDialog({ version, onClose }: AboutDialogProps) {
  const okRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    okRef.current?.focus();
  }, []);

  return (
    <div className="modal-overlay" onClick={onClose}>
      <div
        className="modal-dialog"
        role="dialog"
        aria-modal="true"
        style={{ maxWidth: 360, textAlign: "center" }}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Escape" || e.key === "Enter") {
            e.preventDefault();
            onClose();
          }
        }}
      >
        <h2 className="modal-title">Ostrel</h2>
        <p className="modal-body">Version {version || "—"}</p>
        <div className="modal-footer" style={{ justifyContent: "center" }}>
          <button ref={okRef} type="button" className="btn-action primary" onClick={onClose}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}
