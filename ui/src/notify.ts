import { toast } from "sonner";
import { failureText } from "./failureText";

export function notifySuccess(message: string): void {
  toast.success(message);
}

export function notifyFailure(error: unknown, fallback: string): void {
  toast.error(failureText(error, fallback));
}
