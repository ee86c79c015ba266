import { useEffect, useRef, type RefObject } from "react";

/**
 * Gives the focus to `target` once `open` turns false: whatever was opened from it (a view, a
 * panel, a screen) has closed and taken the focused element with it.
 */
export function useFocusOnClose(open: boolean, target: RefObject<HTMLElement | null> | (() => HTMLElement | null)) {
  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open) {
      (typeof target === "function" ? target() : target.current)?.focus();
    }
    wasOpen.current = open;
  }, [open, target]);
}
