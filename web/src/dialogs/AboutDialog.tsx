import { useId, useRef } from "react";
import { ModalFrame } from "../lib/ModalFrame";

export interface AboutDialogProps {
  version: string;
  onClose: () => void;
}

export function AboutDialog({ version, onClose }: AboutDialogProps) {
  const okRef = useRef<HTMLButtonElement>(null);
  const id = useId();

  return (
    <ModalFrame
      onClose={onClose}
      initialFocus={okRef}
      className="about-dialog"
      labelledBy={`${id}-title`}
      describedBy={`${id}-version`}
      onKeyDown={(e) => {
        // Enter closes it as well as Escape.
        if (e.key === "Enter") {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <h2 className="modal-title" id={`${id}-title`}>
        Ostrel
      </h2>
      <p className="modal-body" id={`${id}-version`}>
        Version {version || "—"}
      </p>
      <div className="modal-footer">
        <button ref={okRef} type="button" className="btn-action primary" onClick={onClose}>
          OK
        </button>
      </div>
    </ModalFrame>
  );
}
