// Entry of the page script: renders the app into the page's one root element.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import App from "./App";
import "./index.css";

const root = document.getElementById("root");
if (root === null) throw new Error("the page has no #root element");

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
