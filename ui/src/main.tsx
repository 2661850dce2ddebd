// The page's entry: one service graph for the life of the page, one render of the shell.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createServices } from "./services/createServices";
import "./styles.css";
import { AppShell } from "./views/AppShell";

const services = createServices();
const root = document.getElementById("root");
if (!root) throw new Error("The page has no element with the id root.");

createRoot(root).render(
  <StrictMode>
    <AppShell services={services} />
  </StrictMode>,
);
