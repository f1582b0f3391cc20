/*
 * Applies a bundle file to a running daemon. cmdApply parses the flags, opens the bundle, dials
 * the daemon and takes its status as the target ledger's anchor. It then reads every record: a
 * header is reported and checked against that anchor, and every other record's line is collected.
 * offer sends the collected lines in passes and sorts each into the Ack as accepted, rejected or
 * pending. The Ack is printed as JSON, followed by the counts.
 */
#include <numeric>
#include <vector>

#include "cmd/vesk-courier/bundle_reader.h"
#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/daemon_client.h"
#include "cmd/vesk-courier/entry.h"
#include "cmd/vesk-courier/flags.h"
#include "cmd/vesk-courier/progress.h"
#include "platform/file.h"

namespace vesk::cmd {

namespace {

constexpr std::string_view kMismatch =
    "Every event names its own ledger's anchor, so all of these will be\n"
    "rejected. Holding another person's ledger needs a mirror - a separate\n"
    "carrier verified against their anchor - which is not built and needs a\n"
    "ruling. See docs/07 section 11.\n";

// Offers lines to the daemon in passes until a pass accepts nothing: an
// event held pending for want of its parents is offered again once
// something else has been accepted.
Error offer(DaemonClient& daemon, const std::vector<Line>& lines, Ack& ack, Progress& progress) {
  // The queue holds indexes into lines, starting with every one (0, 1, …, n-1), so each later pass
  // resends only the lines that answered pending.
  std::vector<size_t> queue(lines.size());
  std::iota(queue.begin(), queue.end(), 0);
  std::vector<size_t> again;
  for (int pass = 1; !queue.empty(); ++pass) {
    again.clear();
    bool accepted = false;
    std::string label = Format("pass %d: offers made", {pass});
    for (size_t n = 0; n < queue.size(); ++n) {
      size_t i = queue[n];
      progress.Show(label, n + 1, queue.size());
      Result<Answer> answer = daemon.Append(lines[i].raw);
      // A failed call ends the whole apply. Whatever the Ack sorted so far is not printed.
      if (!answer) return answer.error();
      if (answer->ok) {
        ack.accepted.push_back(lines[i].id);
        accepted = true;
      } else if (answer->error.find("pending") != std::string::npos) {
        again.push_back(i);
      } else {
        ack.rejected.push_back(lines[i].id);
      }
    }
    // A pass that accepts nothing cannot unblock anything. For example, with 5 lines, pass 1 might
    // accept 2 and defer 3; if pass 2 then accepts none, those 3 are recorded as pending.
    if (!accepted) {
      for (size_t i : again) ack.pending.push_back(lines[i].id);
      break;
    }
    queue.swap(again);
  }
  return {};
}

}  // namespace

Error cmdApply(std::span<const std::string> args, const Streams& io) {
  std::string socket, in;
  FlagSet flags("apply", io.err);
  flags.Text("socket", "target daemon socket", &socket);
  flags.Text("in", "bundle file to apply", &in);
  if (Error err = flags.Parse(args)) return err;
  if (socket.empty() || in.empty()) return Error::New("--socket and --in are required");

  Result<platform::Fd> file = platform::OpenRead(in);
  if (!file) return file.error();
  // The header's ids are only tallied; the events are held as lines.
  BundleReader reader(std::move(*file), in, Ids::kCheckOnly);
  Result<DaemonClient> daemon = DaemonClient::Dial(socket);
  if (!daemon) return daemon.error();

  Result<std::string> anchor = daemon->Status();
  if (!anchor) return anchor.error();
  Ack ack;
  ack.ledger = *anchor;

  std::vector<Line> lines;
  Record rec;
  for (;;) {
    Result<bool> more = reader.Next(rec);
    if (!more) return more.error();
    if (!*more) break;
    if (!rec.header) {
      lines.push_back(std::move(rec.line));
      continue;
    }
    const std::string& ledger = rec.have.ledger;
    if (Error err = PrintResult(io, Format("bundle offers %d event(s) from ledger %s\n",
                                           {rec.have.listed.count, shortText(ledger)}))) {
      return err;
    }
    // The check runs only when both anchors are non-empty. A mismatch only warns; the lines are
    // still offered.
    if (!ack.ledger.empty() && !ledger.empty() && ack.ledger != ledger) {
      Print(io.err, Format("\nwarning: this bundle is from ledger %s but the target is %s.\n",
                           {shortText(ledger), shortText(ack.ledger)}));
      Print(io.err, kMismatch);
    }
  }
  Print(io.err, reader.HeaderWarning());
  // Only the first event line is tested for sealing.
  if (!lines.empty() && lines.front().sealed()) {
    return Errorf(
        "this bundle is sealed to a reading key; open it first on the machine that holds that "
        "key:\n  vesk-courier open --dir YOURCARRIER --in %s --out opened.bundle",
        {in});
  }

  Progress progress(io.err);
  // An error from offer returns before the Ack is printed.
  if (Error err = offer(*daemon, lines, ack, progress)) return err;
  progress.Clear();

  std::string summary;
  AppendJSON(summary, ack);
  summary += '\n';
  if (Error err = PrintResult(io, summary)) return err;
  Print(io.err, Format("%d accepted, %d rejected, %d pending\n",
                       {ack.accepted.size(), ack.rejected.size(), ack.pending.size()}));
  // Accepted, rejected and pending lines are listed by id in the JSON; only pending gets an extra
  // explanation.
  if (!ack.pending.empty()) {
    Print(io.err, "pending means the ancestry has not arrived, not that the event is bad\n");
  }
  return {};
}

}  // namespace vesk::cmd
