// Facts about the operating system. The shell hands the first seven to the page when it starts
// (as `window.__CORVANE_OS__`); the locale and the host name are questions put to the shell.
// Loaded on demand only: the page needs it solely when the core cannot name the workstation.
import { invoke } from "./ipc";

export interface OsFacts {
  eol: string;
  platform: string;
  version: string;
  family: string;
  osType: string;
  arch: string;
  exeExtension: string;
}

declare global {
  interface Window {
    __CORVANE_OS__?: Partial<OsFacts>;
  }
}

function fact(name: keyof OsFacts): string {
  const value = window.__CORVANE_OS__?.[name];
  return typeof value === "string" ? value : "";
}

export const eol = () => fact("eol");
export const platform = () => fact("platform");
export const version = () => fact("version");
export const family = () => fact("family");
export const type = () => fact("osType");
export const arch = () => fact("arch");
export const exeExtension = () => fact("exeExtension");

export function locale(): Promise<string | null> {
  return invoke<string | null>("plugin:os|locale");
}

export function hostname(): Promise<string | null> {
  return invoke<string | null>("plugin:os|hostname");
}
