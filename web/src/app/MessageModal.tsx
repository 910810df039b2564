// The page's general message box: a title, a selectable body and one or two buttons.
import { useId, useRef, type ReactNode } from "react";
import { AlertTriangle } from "lucide-react";
import { ModalFrame } from "../lib/ModalFrame";

export interface MessageModalProps {
  title: string;
  body: ReactNode;
  warning?: boolean;
  confirmLabel?: string;
  onConfirm?: () => void;
  // The confirmation throws the user's work away: Cancel, not it, has the focus first.
  destructive?: boolean;
  onClose: () => void;
}

// Named by its title and described by its message, as assistive technology announces a dialog.
export function MessageModal({ title, body, warning, confirmLabel = "OK", onConfirm, destructive, onClose }: MessageModalProps) {
  const primary = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const id = useId();
  return (
    <ModalFrame
      onClose={onClose}
      initialFocus={onConfirm && destructive ? cancel : primary}
      className="message-dialog"
      labelledBy={`${id}-title`}
      describedBy={`${id}-body`}
    >
      <h2 className="modal-title message-title" id={`${id}-title`}>
        {warning && <AlertTriangle size={18} color="var(--ctp-yellow)" aria-hidden="true" />}
        {title}
      </h2>
      <div className="modal-body" id={`${id}-body`}>
        {body}
      </div>
      <div className="modal-footer">
        {onConfirm && (
          <button type="button" className="btn-action" ref={cancel} onClick={onClose}>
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
