// The program's version for the About dialog; "" until it is read or when it cannot be.
import { useEffect, useState } from "react";
import { getVersion } from "../bridge";

export function useAppVersion(): string {
  const [appVersion, setAppVersion] = useState("");
  useEffect(() => {
    let active = true;
    getVersion().then(
      (v) => {
        if (active) setAppVersion(v);
      },
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);
  return appVersion;
}
