import { useRef } from "react";
import { ModalFrame } from "../lib/ModalFrame";

export interface AboutDialogProps {
  version: string;
  onClose: () => void;
}

export function AboutDialog({ version, onClose }: AboutDialogProps) {
  const okRef = useRef<HTMLButtonElement>(null);

  return (
    <ModalFrame
      onClose={onClose}
      initialFocus={okRef}
      style={{ maxWidth: 360, textAlign: "center" }}
      onKeyDown={(e) => {
        // Enter closes it as well as Escape.
        if (e.key === "Enter") {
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
    </ModalFrame>
  );
}
