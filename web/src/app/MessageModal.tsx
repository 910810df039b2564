// The page's general message box: a title, a selectable body and one or two buttons.
import { useRef, type ReactNode } from "react";
import { AlertTriangle } from "lucide-react";
import { ModalFrame } from "../lib/ModalFrame";

export interface MessageModalProps {
  title: string;
  body: ReactNode;
  warning?: boolean;
  confirmLabel?: string;
  onConfirm?: () => void;
  onClose: () => void;
}

export function MessageModal({ title, body, warning, confirmLabel = "OK", onConfirm, onClose }: MessageModalProps) {
  const primary = useRef<HTMLButtonElement>(null);
  return (
    <ModalFrame onClose={onClose} initialFocus={primary} style={{ maxWidth: 460 }}>
      <h2 className="modal-title" style={{ display: "flex", alignItems: "center", gap: 8 }}>
        {warning && <AlertTriangle size={18} color="var(--ctp-yellow)" aria-hidden="true" />}
        {title}
      </h2>
      <div className="modal-body">{body}</div>
      <div className="modal-footer">
        {onConfirm && (
          <button type="button" className="btn-action" onClick={onClose}>
            Cancel
          </button>
        )}
        <button type="button" className="btn-action primary" ref={primary} onClick={onConfirm ?? onClose}>
          {confirmLabel}
        </button>
      </div>
    </ModalFrame>
  );
}
