// Entry of the page script: renders the shell into the page's one root element.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import AppShell from "./components/shell/AppShell";
import "./index.css";
import { startPaintSignal } from "./lib/paintSignal";

const root = document.getElementById("root");
if (root === null) throw new Error("the page has no #root element");

startPaintSignal();
createRoot(root).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
