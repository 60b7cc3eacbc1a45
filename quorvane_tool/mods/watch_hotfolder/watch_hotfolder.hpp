#pragma once
// Hot-folder intake watcher: inbox files become queued jobs.
//
// A file dropped into the inbox is waited on until it is completely written,
// moved (never copied while held, never over an existing file) into a new job
// folder queued/<32 hex>/ as original.pdf or original.<ext>, hashed, listed
// for PDF layers and described by ticket.json. Files that cannot be taken in
// go to bins/. Every job and quarantine is reported as one watcher event line
// on standard output; everything for people goes to standard error.
//
// The watch: `start` schedules the inbox notifier (inotify, on its own
// thread), starts the summary thread (a run summary every 5 s, a rescan of
// the inbox after every second one) and submits what the inbox already
// holds; `stop` ends the notifier, lets the pool finish every submitted
// intake, ends the summary thread and writes the final summary. `main` runs
// one watch until the console interrupt (SIGINT, SIGTERM), which it consumes
// and answers with an orderly stop and a normal return, so a daemon goes on
// serving requests afterwards.
//
// Threads: intakes run on the watcher's pool; each delayed retry waits on a
// thread of its own. Every thread belongs to the watcher: the destructor
// ends the notifier, the pool, the retries and the summary thread before
// any state goes, so no thread outlives what it uses.

#include "quorvane_tool/mods/watch_hotfolder/pdf_layers.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher.hpp"
