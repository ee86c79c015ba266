import { invoke } from "./ipc";
import type { SystemInfo } from "./types";

export interface Workstation {
  name: string;
  address: string;
}

/** Name and address the consent is signed from; falls back to the shell's host name, then "unknown". */
export async function loadWorkstation(): Promise<Workstation> {
  try {
    const info = await invoke<SystemInfo>("get_system_info");
    return { name: info.hostname, address: info.ip_address };
  } catch {
    let name = "unknown";
    try {
      const os = await import("./osInfo");
      name = (await os.hostname()) || "unknown";
    } catch {
      // The shell may refuse the question; "unknown" stands.
    }
    return { name, address: "0.0.0.0" };
  }
}
