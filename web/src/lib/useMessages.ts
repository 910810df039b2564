// The page's one message box: showing a message replaces the one shown, as every flow expects;
// a message that must not hide another one waits, and shows when the box would become empty.
import { useRef, useState } from "react";
import type { MessageSpec } from "../lib/types";
import { useLatestAction } from "./useLatestAction";

export interface Messages {
  message: MessageSpec | null;
  show: (message: MessageSpec | null) => void;
  // Shown at once when no message is up, else once the one shown is closed or hidden.
  showAfterCurrent: (message: MessageSpec) => void;
}

export function useMessages(): Messages {
  const [message, setMessage] = useState<MessageSpec | null>(null);
  // As of the latest change, so two flows deciding one after the other see each other.
  const shown = useRef<MessageSpec | null>(null);
  const waiting = useRef<MessageSpec[]>([]);

  const show = useLatestAction((next: MessageSpec | null) => {
    const message = next ?? waiting.current.shift() ?? null;
    shown.current = message;
    setMessage(message);
  });

  return {
    message,
    show,
    showAfterCurrent: useLatestAction((next: MessageSpec) => {
      if (shown.current === null) show(next);
      else waiting.current.push(next);
    }),
  };
}
