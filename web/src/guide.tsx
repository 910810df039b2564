// First: React's scheduler looks for setImmediate as it loads.
import "./lib/immediate";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./style.css";
import { GuideWindow } from "./guide/index";

createRoot(document.getElementById("guide-root")!).render(
  <StrictMode>
    <GuideWindow />
  </StrictMode>,
);
