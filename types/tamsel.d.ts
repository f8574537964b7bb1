// TypeScript declarations of the page API that the Tamsel window adds to the server's pages.
// See docs/page-api.md for the commands, their refusals and examples.

export interface PrinterEntry {
  /** The printer's name as the spooler gives it; pass it unchanged to `print_raw`. */
  name: string;
  /** True for the user's default printer. */
  is_default: boolean;
}

/** Bytes of ready-made printer data: 1 to 1,000,000 values 0..255. */
export type BillData = number[] | Uint8Array | ArrayBuffer;

export interface PrintRawArgs {
  printer: string;
  data: BillData;
  /**
   * The bill's own name, normally its number: the job's name in the spooler's queue, in
   * `printer_status`, `printer_events` and the support log. Control and invisible formatting
   * characters are removed and it is cut to 64 bytes; without it the job is "Tamsel bill".
   */
  title?: string;
}

export interface PrinterArgs {
  /** The printer's name exactly as `list_printers` gives it. */
  printer: string;
}

/** "ready", "printing", "stopped" (paused or held up, e.g. out of paper) or "unreachable". */
export type PrinterState = "ready" | "printing" | "stopped" | "unreachable";

/**
 * Stable words from the spooler's reasons (CUPS' printer-state-reasons without their severity
 * suffix, winspool's status bits): see docs/page-api.md for the table.
 */
export type PrinterReason =
  | "offline" | "media-empty" | "media-jam" | "media-needed" | "media-problem" | "door-open"
  | "cover-open" | "interlock-open" | "input-tray-missing" | "output-tray-missing"
  | "output-area-full" | "toner-low" | "toner-empty" | "marker-supply-empty" | "paused"
  | "user-intervention" | "other" | "deleting" | "initializing" | "warming-up" | "power-save"
  | "out-of-memory" | (string & {});

export interface WaitingJob {
  /** The spooler's job number (CUPS job id; Windows job id). */
  id: number;
  /** Seconds since the spooler took the job. */
  age_seconds: number;
  /** The job's name in the queue: the bill's title, or "Tamsel bill". */
  title: string;
}

export interface PrinterEventsArgs {
  /** The printer's name exactly as `list_printers` gives it. */
  printer: string;
  /** `next` of the previous answer; without it the answer comes at once, with no events. */
  after?: number;
  /** How long to wait for a change, in ms; at most 9000, default 8000. */
  wait_ms?: number;
}

export type PrinterEvent =
  | { seq: number; type: "printer"; state: PrinterState; reasons: PrinterReason[] }
  | {
      seq: number;
      type: "job";
      /** The spooler's job number. */
      id: number;
      /** The bill's title (the job's name). */
      title: string;
      /** "waiting" again whenever the printer's reasons change while the job waits. */
      state: "waiting" | "printed" | "cancelled" | "failed";
      /** The printer's reasons while the job waits (e.g. ["offline"]); [] once it ended. */
      reasons: PrinterReason[];
    };

export interface PrinterEvents {
  printer: string;
  /** Pass as `after` next time. */
  next: number;
  /** True when events between `after` and the first one given were dropped (64 are kept). */
  missed: boolean;
  /** The printer as last seen (null before the spooler first answered). */
  status: PrinterStatus | null;
  /** The changes after `after`, oldest first; [] when the wait ended without any. */
  events: PrinterEvent[];
}

export interface PrinterStatus {
  state: PrinterState;
  reasons: PrinterReason[];
  /** The spooler's own text; show it, do not test it. May be empty. */
  message: string;
  /** This user's unfinished jobs on the printer (`jobs.length`). */
  jobs_waiting: number;
  /** This user's unfinished jobs, oldest first; other users' jobs are not listed. */
  jobs: WaitingJob[];
}

/** A named paper, or a sheet in millimetres (10 to 2000 each way). */
export type DocumentPaper =
  | "A4"
  | "A5"
  | "Letter"
  | "roll-62mm"
  | "roll-80mm"
  | { width_mm: number; height_mm: number };

export interface PrintDocumentArgs {
  /** An https address on the server's host; anything else is refused before it loads. */
  url: string;
  /** The printer's name exactly as `list_printers` gives it. */
  printer: string;
  /** 1 to 99; default 1. */
  copies?: number;
  /** Default "A4". */
  paper?: DocumentPaper;
  /** Default "portrait". */
  orientation?: "portrait" | "landscape";
  /** Millimetres, 0 to 100: one for every side, or per side (a side left out is 0). */
  margins_mm?: number | { top?: number; right?: number; bottom?: number; left?: number };
}

export interface InvokeOptions {
  /** Extra request headers; no Tamsel command reads them. */
  headers?: HeadersInit;
}

/**
 * Every rejection is one message text meant for the user, also "Command <name> refused: its
 * arguments are larger than 16 MiB" and "Command <name> could not be delivered".
 */
export type TamselError = string;

export interface TamselCore {
  /** Resolves with the installed printers; rejects with a message text. */
  invoke(cmd: "list_printers", args?: Record<string, unknown>, options?: InvokeOptions): Promise<PrinterEntry[]>;
  /** Sends one raw job named after its title; resolves with null once it is in the spooler. */
  invoke(cmd: "print_raw", args: PrintRawArgs, options?: InvokeOptions): Promise<null>;
  /** Opens the print dialog for the page on screen; resolves with null without waiting for it. */
  invoke(cmd: "print_page", args?: Record<string, unknown>, options?: InvokeOptions): Promise<null>;
  /** The printer's state and this user's waiting bills; rejects like print_raw for the same printer. */
  invoke(cmd: "printer_status", args: PrinterArgs, options?: InvokeOptions): Promise<PrinterStatus>;
  /**
   * Waits (at most `wait_ms`) for changes to the printer's state and this user's jobs on it and
   * resolves with them; rejects like printer_status. Holds no worker: bills never wait for it.
   */
  invoke(cmd: "printer_events", args: PrinterEventsArgs, options?: InvokeOptions): Promise<PrinterEvents>;
  /** Cancels this user's unfinished jobs on the printer; resolves with how many were removed. */
  invoke(cmd: "clear_print_jobs", args: PrinterArgs, options?: InvokeOptions): Promise<number>;
  /**
   * Prints a server document to a named printer without a dialog, loaded out of sight in the
   * window's session; resolves with null once the spooler has the job.
   */
  invoke(cmd: "print_document", args: PrintDocumentArgs, options?: InvokeOptions): Promise<null>;
  /** Any other name is refused: "Command <name> not allowed by ACL". */
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
}

/** Present but refused for every page ("Command plugin:opener|... not allowed by ACL"). */
export interface TamselOpener {
  openUrl(url: string, openWith?: string): Promise<never>;
  openPath(path: string, openWith?: string): Promise<never>;
  revealItemInDir(paths: string | string[]): Promise<never>;
}

export interface TamselPageApi {
  readonly core: TamselCore;
  readonly opener: TamselOpener;
}

declare global {
  interface Window {
    /** Present in the top-level document of every page the Tamsel window shows. */
    readonly Tamsel: TamselPageApi;
  }
  const Tamsel: TamselPageApi;
}
