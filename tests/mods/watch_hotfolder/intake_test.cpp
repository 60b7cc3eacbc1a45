// Intake of inbox files, end to end on a temporary hot folder: jobs, bins,
// retries and failures.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/mods/watch_hotfolder/ocg_pdf.hpp"
#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// Keys come out in the object's iteration order. The expected lists are not alphabetical, so
// comparing against them pins the order in which fields are written as well as the set of fields.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// The watcher is built by `make` and not started, so no inbox notifications run here. A test
// either calls the intake on its own thread and reads the results at once, or submits a file to
// the pool and has to wait for the outcome. `w` is null until `make` has run.
class IntakeTest : public ::testing::Test {
 protected:
  // `tune` changes the settings before the watcher is constructed from them. Leaving out `exts`
  // passes no value, which accepts both the PDF and the image files used below.
  void make(std::optional<std::vector<std::string>> exts = std::nullopt,
            const std::function<void(WatcherSettings&)>& tune = {}) {
    WatcherSettings s = fast_settings(log);
    if (tune) tune(s);
    w = std::make_unique<HotFolderWatcher>(inbox, work, 2, exts, s);
  }
  std::vector<fs::path> jobs() const { return entries(work / "queued"); }
  std::vector<fs::path> binned() const { return entries(work / "bins"); }
  std::vector<std::string> diag(std::string_view prefix) const { return log.starting(prefix); }

  // Members are destroyed in reverse order, so the watcher goes first and this folder last. Moving
  // it below `w` would take the folder away while worker threads could still be using it.
  TempDir dir;
  fs::path inbox = dir.path() / "inbox";
  fs::path work = dir.path() / "work";
  LogLines log;
  Events events;  // declared before the watcher, so it outlives its threads
  std::unique_ptr<HotFolderWatcher> w;
};

// Follows one file through the whole intake: the move into a job folder, the ticket, the event,
// the counters and the log lines. The upper-case `.PDF` must match the accepted type `pdf`, given
// without a dot and in lower case.
TEST_F(IntakeTest, PdfWithSidecarBecomesAQueuedJobWithOneEvent) {
  make(std::vector<std::string>{"pdf"});
  fs::path src = write_ocg_pdf(inbox / "Order.PDF", {"칼선", "Print"});
  // The content is read now because the intake moves the file away. It later serves to check both
  // the moved copy and the reported sizes.
  const std::string bytes = read_file(src);
  dir.write("inbox/Order.PDF.quorvane.json",
            R"({"origin": "shop", "qty": "3", "customer": "김철수"})");

  w->process_pdf_file(src);

  ASSERT_EQ(jobs().size(), 1u);
  const fs::path job = jobs()[0];
  const std::string id = job.filename().string();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  // Comparing the full listing also shows that neither the sidecar nor a temporary file is left in
  // the job folder.
  EXPECT_EQ(entries(job), (std::vector<fs::path>{job / "derived", job / "original.pdf",
                                                  job / "ticket.json"}));
  EXPECT_TRUE(fs::is_empty(job / "derived"));
  EXPECT_EQ(read_file(job / "original.pdf"), bytes);
  EXPECT_TRUE(entries(inbox).empty());  // the usable sidecar went too

  const std::string text = read_file(job / "ticket.json");
  // The raw text is searched before parsing, because a ticket with escaped characters would parse
  // to the same name. This pins that Korean text is written readably, with a space after the
  // colon.
  EXPECT_NE(text.find("\"customer\": \"김철수\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  Json ticket = Json::parse(text);
  EXPECT_EQ(keys_of(ticket),
            (std::vector<std::string>{"job_id", "tenant", "original_name", "checksum", "state",
                                      "priority", "qty", "device_preset", "sheet", "options",
                                      "paths", "source_type", "origin", "order", "pdf_layers",
                                      "verify", "history", "qw_urls"}));
  // The checksum is taken from the moved file, so the equal value in the ticket and the event
  // describes what is really stored in the job folder.
  const std::string checksum = HotFolderWatcher::sha256_file(job / "original.pdf");
  EXPECT_EQ(ticket["job_id"], id);
  EXPECT_EQ(ticket["original_name"], "Order.PDF");
  EXPECT_EQ(ticket["checksum"], checksum);
  // The sidecar gave the quantity as the text "3", and the ticket must hold it as a number.
  EXPECT_EQ(ticket["qty"], 3);
  EXPECT_EQ(ticket["origin"], "shop");
  EXPECT_EQ(ticket["paths"]["root"], job.string());
  // Layers keep the order in which the PDF was given them, with the index counting from 0.
  EXPECT_EQ(ticket["pdf_layers"], Json::parse(R"([{"name": "칼선", "index": 0},
                                                  {"name": "Print", "index": 1}])"));

  auto lines = events.lines();
  ASSERT_EQ(lines.size(), 1u);
  const Json& e = lines[0];
  EXPECT_EQ(e["event"], "enqueued");
  EXPECT_EQ(e["totals"]["files_enqueued"], 0);  // counted after its own line
  const Json& p = e["payload"];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"job_id", "root_path", "original_name", "pdf",
                                                   "ticket", "queued_dir", "checksum", "size",
                                                   "reason", "source_type", "source_image",
                                                   "pdf_layers", "origin", "order"}));
  EXPECT_EQ(p["job_id"], id);
  EXPECT_EQ(p["root_path"], job.string());
  EXPECT_EQ(p["queued_dir"], job.string());
  EXPECT_EQ(p["pdf"], (job / "original.pdf").string());
  EXPECT_EQ(p["ticket"], (job / "ticket.json").string());
  EXPECT_EQ(p["checksum"], checksum);
  EXPECT_EQ(p["size"], static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(p["reason"], "watcher");
  EXPECT_EQ(p["source_type"], "pdf");
  EXPECT_TRUE(p["source_image"].is_null());
  // The event repeats the ticket's layers and order, so a listener gets the same data without
  // opening the ticket.
  EXPECT_EQ(p["pdf_layers"], ticket["pdf_layers"]);
  EXPECT_EQ(p["order"], ticket["order"]);

  Metrics m = w->metrics_snapshot();
  EXPECT_EQ(m.files_enqueued, 1);
  EXPECT_EQ(m.tickets_written, 1);
  EXPECT_EQ(m.unique_jobs, 1);
  EXPECT_EQ(m.bytes_total, static_cast<std::int64_t>(bytes.size()));
  // The intake ran on this thread, so by now its own bookkeeping has to be undone: nothing in
  // flight, and the path free to be submitted again.
  EXPECT_EQ(w->in_flight(), 0);
  EXPECT_FALSE(w->is_processing(src.string()));

  // Prefixes are compared because elapsed times differ from run to run. The equal count below
  // makes this the complete log of a successful intake, so an added or reordered line fails the
  // test. Other tests hook into some of these lines to force failures at that point.
  std::vector<std::string> expected_prefixes = {
      "[DIAG] process_pdf_file START: name=Order.PDF reason=watcher",
      "[DIAG] process_pdf_file STABLE: name=Order.PDF elapsed=",
      "[DIAG] process_pdf_file MOVE start: name=Order.PDF → original.pdf",
      "[DIAG] process_pdf_file MOVE done: name=Order.PDF src_still_exists=False dst_exists=True",
      "[DIAG] process_pdf_file ENQUEUED: name=Order.PDF job_id=" + id + " elapsed=",
      "[Watcher] Enqueued: Order.PDF → " + job.string(),
  };
  auto got = log.lines();
  ASSERT_EQ(got.size(), expected_prefixes.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(expected_prefixes[i])) << got[i];
  // The regular expression covers the part of the STABLE line that varies: the time has exactly
  // two decimals, and the source still exists since the move comes later.
  EXPECT_TRUE(std::regex_search(got[1], std::regex("elapsed=\\d+\\.\\d\\ds src_exists=True$")));
}

// The stored name is `original` plus the file's own extension in lower case, so `.JPEG` becomes
// `.jpeg` and is not shortened to `.jpg`. An image fills `source_image` and leaves `pdf` null, the
// reverse of a PDF job.
TEST_F(IntakeTest, ImageJobKeepsItsLowerCaseExtension) {
  make();
  fs::path src = dir.write("inbox/Photo.JPEG", "\xFF\xD8\xFF jpeg");
  w->process_pdf_file(src, "reconcile");
  ASSERT_EQ(jobs().size(), 1u);
  const fs::path job = jobs()[0];
  EXPECT_TRUE(fs::is_regular_file(job / "original.jpeg"));
  EXPECT_FALSE(fs::exists(job / "original.pdf"));
  Json ticket = Json::parse(read_file(job / "ticket.json"));
  EXPECT_EQ(ticket["source_type"], "image");
  // The reason passed to the intake ends up in the first history note, here
  // `moved_to_queued_from_` followed by `reconcile`, as well as in the event.
  EXPECT_EQ(ticket["history"][0]["note"], "moved_to_queued_from_reconcile");
  const Json p = events.named("enqueued").at(0)["payload"];
  EXPECT_TRUE(p["pdf"].is_null());
  EXPECT_EQ(p["source_image"], (job / "original.jpeg").string());
  EXPECT_EQ(p["reason"], "reconcile");
  EXPECT_EQ(p["pdf_layers"], Json::array());
  // With no sidecar the origin falls back to `local`, and the order is null instead of an empty
  // object.
  EXPECT_EQ(p["origin"], "local");
  EXPECT_TRUE(p["order"].is_null());
}

// An image is a supported type in itself, but this watcher was told to accept PDFs. The file keeps
// its own name and case in the bins, while the extension is reported in lower case.
TEST_F(IntakeTest, TypeThisFolderDoesNotAcceptGoesToBins) {
  make(std::vector<std::string>{".pdf"});
  fs::path src = dir.write("inbox/photo.PNG", "png");
  dir.write("inbox/photo.PNG.quorvane.json", "{}");
  w->process_pdf_file(src);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(binned(), std::vector<fs::path>{work / "bins/photo.PNG"});
  EXPECT_TRUE(fs::exists(inbox / "photo.PNG.quorvane.json"));  // stays, ignored
  EXPECT_TRUE(log.has("[Watcher] Unsupported type for this hotfolder (.png): photo.PNG → bins"));
  EXPECT_TRUE(log.has("[Watcher] Quarantined to bins (unsupported_type): photo.PNG"));
  auto lines = events.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "unsupported_type");
  EXPECT_EQ(to_json(lines[0]["payload"]), R"({"file": "photo.PNG", "ext": ".png"})");
  // The bin move is already counted in this event's totals, unlike an enqueued file, whose own
  // event still shows the count before it.
  EXPECT_EQ(lines[0]["totals"]["moved_to_bins"], 1);
}

// Walks the whole retry path on the pool: an unstable file is retried until its budget of 5 is
// spent, then moved to the bins with one event.
TEST_F(IntakeTest, FileThatNeverBecomesStableIsRetriedThenQuarantined) {
  make();
  fs::path src = dir.write("inbox/stuck.pdf", "");  // stays empty: never stable
  w->submit_if_needed(src, "on_created");
  ASSERT_TRUE(wait_until([&] { return !events.named("retry_exhausted").empty(); }));
  // The event is written on another thread, which may still be finishing its work on the file.
  // Waiting for the path to be released keeps the checks below from running too early.
  ASSERT_TRUE(wait_until([&] { return !w->is_processing(src.string()); }));

  // The colon in the prefix matters: it leaves out the `GIVE UP:` line, which starts with the same
  // function name.
  std::vector<std::string> attempts = diag("[DIAG] _schedule_retry: name=stuck.pdf");
  ASSERT_EQ(attempts.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(attempts[static_cast<std::size_t>(i)],
              "[DIAG] _schedule_retry: name=stuck.pdf attempt=" + std::to_string(i + 1) +
                  "/5 delay=0.01s");
  // Six unstable results come from the first intake plus five fired retries. The sixth finds the
  // budget empty and gives up instead of planning another retry.
  EXPECT_EQ(diag("[DIAG] process_pdf_file UNSTABLE → retry: name=stuck.pdf").size(), 6u);
  EXPECT_EQ(diag("[DIAG] _do_retry FIRE: name=stuck.pdf").size(), 5u);
  EXPECT_TRUE(log.has("[DIAG] _schedule_retry GIVE UP: name=stuck.pdf"));
  EXPECT_TRUE(log.has("[Watcher] GIVE UP (max retries): stuck.pdf"));

  auto exhausted = events.named("retry_exhausted");
  ASSERT_EQ(exhausted.size(), 1u);
  EXPECT_EQ(to_json(exhausted[0]["payload"]), R"({"file": "stuck.pdf", "retries": 5})");
  EXPECT_EQ(exhausted[0]["totals"]["errors"], 1);
  // Moving the file to the bins after the last retry adds no event of its own, so
  // `retry_exhausted` is the whole story a listener gets.
  EXPECT_EQ(events.lines().size(), 1u);
  EXPECT_EQ(binned(), std::vector<fs::path>{work / "bins/stuck.pdf"});
  EXPECT_FALSE(w->retry_entry(src.string()));
  EXPECT_TRUE(jobs().empty());
}

// A copy that writes for a while, pausing until the size watch has called the
// file stable, must still arrive whole: the open writer refuses the move
// until it has closed the file.
TEST_F(IntakeTest, FileCopiedSlowlyIsNeverTakenPartWritten) {
  // Retries 0.2 s apart leave the copier time to write between them, as its steps are 60 ms. The
  // file has then grown at the next retry, which refills the budget, so the file is not given up
  // while the copy goes on.
  make(std::nullopt, [](WatcherSettings& s) { s.RETRY_DELAY = 0.2; });
  fs::path src = inbox / "slow.pdf";
  std::string full;
  // Sixteen blocks of 4096 bytes, lettered `a` to `p`, make 65536 bytes. As the blocks differ, a
  // missing or misplaced one shows up in the final comparison.
  for (int i = 0; i < 16; ++i) full += std::string(4096, static_cast<char>('a' + i));
  // This descriptor stays open for the whole copy. Its being open for writing is what makes the
  // intake refuse the move, even when the size has stopped changing.
  OpenFd writer{::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)};
  ASSERT_GE(writer.get(), 0);
  ASSERT_EQ(::write(writer.get(), full.data(), 4096), 4096);
  std::thread copier([&] {
    for (int i = 1; i < 16; ++i) {
      // At this step 8 blocks, 32768 bytes, are on disk. The copier waits for proof that the
      // intake tried to move the file and was refused, so the dangerous moment is reached on every
      // run and not left to timing.
      if (i == 8) {
        // Half written, the size holds: the intake finds it stable and tries.
        ASSERT_TRUE(wait_until([&] { return !diag("[DIAG] process_pdf_file MOVE busy → retry: name=slow.pdf").empty(); },
                               std::chrono::milliseconds(10000)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      ASSERT_EQ(::write(writer.get(), full.data() + 4096 * i, 4096), 4096);
    }
    // Closing comes after the last write, so the first move that can succeed finds the complete
    // file.
    writer.reset();
  });
  w->submit_if_needed(src, "on_created");
  copier.join();
  ASSERT_TRUE(wait_until([&] { return !events.named("enqueued").empty(); },
                         std::chrono::milliseconds(10000)));
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(read_file(jobs()[0] / "original.pdf"), full);
  EXPECT_EQ(events.named("enqueued")[0]["payload"]["size"], static_cast<std::int64_t>(full.size()));
  EXPECT_FALSE(diag("[DIAG] process_pdf_file MOVE busy → retry: name=slow.pdf").empty());
  EXPECT_TRUE(events.named("retry_exhausted").empty());
}

// A refused move has to undo everything the attempt had set up: no job folder, nothing in flight,
// no event. What stays is the file in the inbox and a planned retry.
TEST_F(IntakeTest, MoveRefusedWhileHeldLeavesNoJobFolder) {
  // A delay of 30 s keeps the retry from firing during the test, so its entry can be inspected.
  make(std::nullopt, [](WatcherSettings& s) { s.RETRY_DELAY = 30; });
  fs::path src = dir.write("inbox/held.pdf", "%PDF-1.4 held");
  // The writer is open but writes nothing. The size holds and the file passes as stable, so it is
  // the move that fails and not the stability wait.
  OpenFd writer{::open(src.c_str(), O_WRONLY | O_APPEND)};
  w->process_pdf_file(src);
  EXPECT_TRUE(log.has("[DIAG] process_pdf_file MOVE busy → retry: name=held.pdf"));
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(w->in_flight(), 0);
  EXPECT_FALSE(w->is_processing(src.string()));
  ASSERT_TRUE(w->retry_entry(src.string()));
  // The first refusal takes one from the budget of 5.
  EXPECT_EQ(w->retry_entry(src.string())->remaining, 4);
  EXPECT_TRUE(events.lines().empty());
}

// The link points to a real PDF outside the inbox, so a test that followed it would accept it.
// Reading a pipe with no writer could block a worker, so both must be turned away by file type
// before they are opened.
TEST_F(IntakeTest, SymlinkAndFifoAreRefused) {
  make();
  fs::path secret = dir.write("outside/secret.pdf", "%PDF secret");
  fs::path link = inbox / "link.pdf";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  fs::path fifo = inbox / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  w->submit_if_needed(link, "on_created");
  w->submit_if_needed(fifo, "on_created");
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed REJECT (not considered): name=link.pdf "
                      "source=on_created is_file=False"));
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed REJECT (not considered): name=pipe.pdf "
                      "source=on_created is_file=False"));
  // Even an intake started directly neither follows nor reads them.
  w->process_pdf_file(link);
  // The direct calls skip the check in `submit_if_needed`, so the intake has to repeat the type
  // test itself.
  w->process_pdf_file(fifo);
  EXPECT_TRUE(log.has("[Watcher] Refused (not a regular file): link.pdf"));
  EXPECT_TRUE(log.has("[Watcher] Refused (not a regular file): pipe.pdf"));
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(binned().empty());
  // Refused entries stay where they are. They are not moved to the bins, and the link's target
  // keeps its content.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(secret), "%PDF secret");
  EXPECT_TRUE(events.lines().empty());
  // A rejected submission does not count as a file seen.
  EXPECT_EQ(w->metrics_snapshot().files_seen, 0);
}

// Creating and changing a file often brings two notifications close together. The second may come
// while the first is queued, running or already done, and must not lead to a second job in any of
// these cases.
TEST_F(IntakeTest, SameFileSubmittedTwiceMakesOneJob) {
  make();
  fs::path src = dir.write("inbox/a.pdf", "%PDF-1.4 a");
  w->submit_if_needed(src, "on_created");
  w->submit_if_needed(src, "on_modified");
  ASSERT_TRUE(wait_until([&] { return !events.named("enqueued").empty(); }));
  // The pool is shut down before counting. A second intake still at work could otherwise add its
  // job after the checks had passed.
  w->shutdown_pool();
  EXPECT_EQ(jobs().size(), 1u);
  EXPECT_EQ(events.lines().size(), 1u);
}

TEST_F(IntakeTest, FailureBeforeTheMoveQuarantinesTheInboxFile) {
  make();
  fs::path src = dir.write("inbox/a.pdf", "%PDF-1.4 a");
  dir.write("inbox/a.pdf.quorvane.json", R"({"qty": 2})");
  // A plain file in place of the `queued` folder makes it impossible to create a job folder inside
  // it. The intake then fails while the source is still in the inbox.
  fs::remove(work / "queued");
  dir.write("work/queued", "not a folder");  // the reservation fails
  w->process_pdf_file(src);
  EXPECT_EQ(binned(), std::vector<fs::path>{work / "bins/a.pdf"});
  EXPECT_TRUE(fs::exists(inbox / "a.pdf.quorvane.json"));  // the order data stays
  // The failure leaves two log lines: a diagnostic one with the reason and the error kind, and a
  // plain one for the user.
  EXPECT_EQ(diag("[DIAG] process_pdf_file EXCEPTION: name=a.pdf reason=watcher error=OSError: ").size(), 1u);
  EXPECT_EQ(diag("[Watcher] ERROR processing a.pdf: ").size(), 1u);
  EXPECT_TRUE(log.has("[Watcher] Moved to bins: a.pdf"));
  std::string err_log = read_file(work / "logs/watcher.err.log");
  // `regex_match` has to cover the whole text and `.` does not match a line break, so the log must
  // hold exactly one line: a UTC time in brackets, the file name and the message.
  EXPECT_TRUE(std::regex_match(
      err_log, std::regex("\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] a\\.pdf: .+\n")))
      << err_log;
  Metrics m = w->metrics_snapshot();
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(m.moved_to_bins, 1);
  // A failed intake shows in the counters and logs but sends no event.
  EXPECT_TRUE(events.lines().empty());

  // Without its logs folder the failure is still handled.
  fs::remove_all(work / "logs");
  fs::path b = dir.write("inbox/b.pdf", "%PDF-1.4 b");
  w->process_pdf_file(b);
  // The first failure wrote its error log normally, so the one line here belongs to `b.pdf`. The
  // file must still reach the bins when the log cannot be written.
  EXPECT_EQ(diag("[Watcher] Failed to write error log: ").size(), 1u);
  EXPECT_TRUE(fs::exists(work / "bins/b.pdf"));
}

TEST_F(IntakeTest, FailureAfterTheMoveQuarantinesTheJobSourceAndCleansUp) {
  make();
  // Throwing from the log hook makes the intake fail at a chosen point, here just after the file
  // was moved into the job folder and before there is a ticket.
  log.hook([](std::string_view line) {
    if (line.starts_with("[DIAG] process_pdf_file MOVE done")) throw OSError("disk gone");
  });
  // The source is called `original.pdf` by now, so this older file takes the name it would get in
  // the bins and forces a new one.
  dir.write("work/bins/original.pdf", "older");
  fs::path src = dir.write("inbox/a.pdf", "%PDF-1.4 a");
  dir.write("inbox/a.pdf.quorvane.json", R"({"qty": 2})");
  w->process_pdf_file(src);
  EXPECT_TRUE(jobs().empty());
  auto bins = binned();
  // The listing is sorted and `.` comes before `_`, so the older `original.pdf` is first and the
  // renamed file is `bins[1]`.
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(read_file(work / "bins/original.pdf"), "older");
  EXPECT_TRUE(std::regex_match(bins[1].filename().string(),
                               std::regex("original_[0-9a-f]{8}\\.pdf")))
      << bins[1];
  EXPECT_EQ(read_file(bins[1]), "%PDF-1.4 a");
  EXPECT_EQ(diag("[Watcher] Cleaned orphan job_dir: ").size(), 1u);
  // No ticket took over the order data, so the sidecar must remain in the inbox.
  EXPECT_TRUE(fs::exists(inbox / "a.pdf.quorvane.json"));
  EXPECT_EQ(w->in_flight(), 0);
  EXPECT_EQ(w->metrics_snapshot().errors, 1);
  EXPECT_TRUE(events.lines().empty());
}

// When the bins cannot take a file that has already left the inbox, it is moved back under its old
// name. Deleting the unfinished job folder without this step would lose the customer's file.
TEST_F(IntakeTest, SourceThatCannotReachTheBinsGoesBackToTheInbox) {
  make();
  log.hook([](std::string_view line) {
    if (line.starts_with("[DIAG] process_pdf_file MOVE done")) throw OSError("disk gone");
  });
  fs::remove_all(work / "bins");
  // A plain file in place of the bins folder makes the move into it fail. The log names
  // `original.pdf`, the file's name in the job folder, while the return line uses the inbox name.
  dir.write("work/bins", "not a folder");
  fs::path src = dir.write("inbox/a.pdf", "%PDF-1.4 a");
  w->process_pdf_file(src);
  EXPECT_TRUE(log.has("[Watcher] Bins move busy, left in place: original.pdf"));
  EXPECT_TRUE(log.has("[Watcher] Returned to inbox: a.pdf"));
  EXPECT_EQ(read_file(src), "%PDF-1.4 a");
  EXPECT_TRUE(jobs().empty());  // no job folder without a ticket is left behind
}

// A link swapped in for the file just as it is moved (the race between the
// type test and the rename) must not stay in a job folder, where the
// converters would follow it to a file outside the inbox.
TEST_F(IntakeTest, LinkThatLandsInTheJobFolderIsNotKeptThere) {
  make();
  fs::path secret = dir.write("outside/secret.pdf", "%PDF secret");
  // The hook runs between the rename and what the intake does next. It replaces the moved file
  // with a link, so a check made before the move could not notice it.
  log.hook([&](std::string_view line) {
    if (!line.starts_with("[DIAG] process_pdf_file MOVE done")) return;
    for (const fs::path& job : entries(work / "queued")) {
      fs::remove(job / "original.pdf");
      fs::create_symlink(secret, job / "original.pdf");
    }
  });
  fs::path src = dir.write("inbox/a.pdf", "%PDF-1.4 a");
  w->process_pdf_file(src);
  // The whole job folder must go, and with it the link. The target outside the inbox is neither
  // read into a job nor removed.
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(w->metrics_snapshot().errors, 1);
  EXPECT_TRUE(events.lines().empty());
  EXPECT_EQ(read_file(secret), "%PDF secret");
}

// The written ticket is the turning point. A failure before it undoes the job, while one after it
// keeps the job, since the order data is already stored there.
TEST_F(IntakeTest, FailureAfterTheTicketKeepsTheJobAndItsOrder) {
  make();
  log.hook([](std::string_view line) {
    if (line.starts_with("[DIAG] process_pdf_file ENQUEUED")) throw OSError("stderr gone");
  });
  fs::path src = dir.write("inbox/a.pdf", "%PDF-1.4 a");
  dir.write("inbox/a.pdf.quorvane.json", R"({"qty": 2, "customer": "이영희"})");
  w->process_pdf_file(src);
  ASSERT_EQ(jobs().size(), 1u);
  const fs::path job = jobs()[0];
  EXPECT_TRUE(fs::exists(job / "original.pdf"));
  Json ticket = Json::parse(read_file(job / "ticket.json"));
  EXPECT_EQ(ticket["order"]["customer"], "이영희");
  EXPECT_EQ(ticket["qty"], 2);
  EXPECT_TRUE(binned().empty());
  // The sidecar is used up although the intake failed late, because its data now lives in the
  // ticket. Left behind, it could be applied to a later file of the same name.
  EXPECT_FALSE(fs::exists(inbox / "a.pdf.quorvane.json"));
  EXPECT_TRUE(log.has("[Watcher] Job kept (ticket written): " + job.filename().string()));
  // The job is finished: the host still hears of it.
  auto enq = events.named("enqueued");
  ASSERT_EQ(enq.size(), 1u);
  EXPECT_EQ(enq[0]["payload"]["job_id"], job.filename().string());
  EXPECT_EQ(enq[0]["payload"]["order"], ticket["order"]);
  // The same file counts both as an error and as enqueued: the late failure was real, and so is
  // the job.
  Metrics m = w->metrics_snapshot();
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(m.files_enqueued, 1);
  EXPECT_EQ(w->in_flight(), 0);
}

TEST_F(IntakeTest, RetryBudgetRefillsWhileTheFileGrows) {
  make(std::nullopt, [](WatcherSettings& s) { s.RETRY_DELAY = 30; });  // never fires here
  fs::path src = inbox / "grow.pdf";
  const std::string key = src.string();
  struct Step {
    std::size_t size;
    int remaining;  // -1: given up, entry gone
  };
  // The first call takes one from 5, giving 4, and the unchanged size takes another. Growth from
  // 100 to 250 resets the budget to 5 without charging that call. Six calls at the same size then
  // run it down to 0, and past that the file is given up.
  std::vector<Step> steps = {{100, 4}, {100, 3}, {250, 5}, {250, 4}, {250, 3},
                             {250, 2}, {250, 1}, {250, 0}, {250, -1}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    dir.write("inbox/grow.pdf", std::string(steps[i].size, 'x'));
    w->schedule_retry(src);
    auto entry = w->retry_entry(key);
    if (steps[i].remaining < 0) {
      EXPECT_FALSE(entry);
    } else {
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->remaining, steps[i].remaining);
      EXPECT_EQ(entry->last_size, static_cast<std::int64_t>(steps[i].size));
    }
  }
  EXPECT_TRUE(log.has("[DIAG] _schedule_retry PROGRESS: name=grow.pdf size 100→250, budget refilled"));
  // The attempt number is 5 minus what remains, so the refilled budget is logged as attempt 0 and
  // the last one, with 0 left, as attempt 5.
  EXPECT_TRUE(log.has("[DIAG] _schedule_retry: name=grow.pdf attempt=0/5 delay=30.0s"));
  EXPECT_TRUE(log.has("[DIAG] _schedule_retry: name=grow.pdf attempt=5/5 delay=30.0s"));
  EXPECT_EQ(events.named("retry_exhausted").size(), 1u);
  EXPECT_EQ(w->metrics_snapshot().errors, 1);
  EXPECT_TRUE(fs::exists(work / "bins/grow.pdf"));

  // A file that is gone gets no retry.
  w->schedule_retry(inbox / "gone.pdf");
  EXPECT_TRUE(log.has("[DIAG] _schedule_retry SKIP (file gone): name=gone.pdf"));
  EXPECT_FALSE(w->retry_entry((inbox / "gone.pdf").string()));
}

// While a retry is planned, notifications for the file are dropped so they cannot start an intake
// ahead of it. The source name `retry` is what lets the retry's own submission through.
TEST_F(IntakeTest, PendingRetryHoldsBackNotificationsButNotTheRetry) {
  make(std::nullopt, [](WatcherSettings& s) { s.RETRY_DELAY = 30; });
  fs::path src = dir.write("inbox/a.pdf", "x");
  w->schedule_retry(src);
  w->submit_if_needed(src, "on_modified");
  w->submit_if_needed(src, "on_modified");
  // Two notifications were held back but one line is expected, so a file that changes constantly
  // does not flood the log.
  EXPECT_EQ(diag("[DIAG] _submit_if_needed SKIP (retry pending): name=a.pdf source=on_modified").size(), 1u);
  EXPECT_EQ(w->metrics_snapshot().files_seen, 0);
  // The retry's own submission passes.
  w->submit_if_needed(src, "retry");
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed SUBMIT: name=a.pdf source=retry"));
  ASSERT_TRUE(wait_until([&] { return !events.named("enqueued").empty(); }));
}

TEST_F(IntakeTest, WatcherEndsWithPendingRetriesAtOnce) {
  // A delay no run of the suite outlasts: a watcher that waited for it
  // would not end within the bound, however loaded the machine.
  make(std::nullopt, [](WatcherSettings& s) { s.RETRY_DELAY = 3600; });
  fs::path src = dir.write("inbox/a.pdf", "x");
  w->schedule_retry(src);
  auto t0 = std::chrono::steady_clock::now();
  // Destroying the watcher has to cancel the retry planned an hour ahead. Waiting it out would
  // take 3600 s, far beyond the 60 s bound.
  w.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

// Covers three outcomes of the bin move: a name already taken, a source that no longer exists, and
// a source held open by its writer.
TEST_F(IntakeTest, QuarantineNamesAndGiveUp) {
  make();
  dir.write("work/bins/order.pdf", "old");
  dir.write("work/bins/README", "old");
  fs::path a = dir.write("inbox/order.pdf", "new");
  fs::path b = dir.write("inbox/README", "new");
  EXPECT_TRUE(w->quarantine_to_bins(a, "retry_exhausted"));
  EXPECT_TRUE(w->quarantine_to_bins(b, "retry_exhausted"));
  std::vector<std::string> names;
  for (const auto& p : binned()) names.push_back(p.filename().string());
  // Upper case sorts before lower case and `.` before `_`, giving `README`, `README_…`,
  // `order.pdf`, `order_….pdf`. The new files are therefore at 1 and 3. The suffix goes before the
  // extension, or at the end when there is none.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(read_file(work / "bins/order.pdf"), "old");
  EXPECT_EQ(read_file(work / "bins/README"), "old");
  EXPECT_TRUE(std::regex_match(names[1], std::regex("README_[0-9a-f]{8}"))) << names[1];
  EXPECT_TRUE(std::regex_match(names[3], std::regex("order_[0-9a-f]{8}\\.pdf"))) << names[3];
  EXPECT_EQ(w->metrics_snapshot().moved_to_bins, 2);

  // A file that is gone counts as out of the inbox and releases its record.
  w->mark_given_up((inbox / "gone.pdf").string(), 5);
  EXPECT_TRUE(w->quarantine_to_bins(inbox / "gone.pdf", "retry_exhausted"));
  EXPECT_FALSE(w->given_up_size((inbox / "gone.pdf").string()));

  // A file its writer never lets go is marked given up with its size.
  fs::path held = dir.write("inbox/held.pdf", "12345");
  OpenFd writer{::open(held.c_str(), O_WRONLY | O_APPEND)};
  // Three refused attempts leave the file in the inbox. It is recorded with its current size, 5
  // bytes for `12345`.
  EXPECT_FALSE(w->quarantine_to_bins(held, "retry_exhausted"));
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(log.has("[Watcher] Quarantine attempt " + std::to_string(i) +
                        "/3 failed: held.pdf: file busy: held.pdf"));
  EXPECT_TRUE(log.has("[Watcher] Quarantine FAILED, marked given-up (size=5): held.pdf"));
  EXPECT_EQ(w->given_up_size(held.string()), 5);
  EXPECT_TRUE(fs::exists(held));
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
