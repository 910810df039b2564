// A page listener that an effect can stop at once: the native side's registration answers
// later, so a stop that comes first still removes it when it arrives (StrictMode mounts twice).
import { listen } from "../bridge";

export function listenUntilStopped<T>(event: string, handler: (payload: T) => void, failureText: string): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  listen<T>(event, (e) => handler(e.payload)).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (e: unknown) => console.error(failureText, e),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
