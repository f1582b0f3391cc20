// apply of 100,000 records to a daemon stand-in that accepts everything,
// against a bare loop that sends the same request lines over the same kind
// of socket and reads each answer line, doing nothing else. The two are
// timed in alternation, so that both see the same state of a shared machine.
//
//   apply_bench [rounds]
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hex.h"
#include "cmd/vesk-courier/commands.h"
#include "cmd/vesk-courier/records.h"
#include "platform/crypto.h"
#include "platform/fd.h"
#include "platform/unix_socket.h"
#include "tools/testrun/testrun.h"

namespace vesk {
namespace {

constexpr int kRecords = 100000;
constexpr size_t kFrameSize = 180;  // a typical small event

using Clock = std::chrono::steady_clock;

// Writes a bundle of kRecords records in the clear (no header: one listing
// every ID would be longer than a bundle line may be) and returns the request
// lines apply will send for it.
std::vector<std::string> MakeBundle(const std::string& path) {
  std::string text;
  std::vector<std::string> requests = {"{\"op\":\"status\"}\n"};
  for (int i = 0; i < kRecords; ++i) {
    Bytes frame(kFrameSize, static_cast<uint8_t>(i));
    frame[0] = static_cast<uint8_t>(i >> 8);
    cmd::Line line{HexEncode(platform::Sha256(frame)), HexEncode(frame), "", ""};
    cmd::AppendJSON(text, line);
    text += '\n';
    requests.push_back(R"({"op":"append","raw":")" + line.raw + "\"}\n");
  }
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (Error err = platform::WriteAll(fd.get(), text, "write " + path)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::exit(1);
  }
  return requests;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double BareLoop(const std::string& socket, const std::vector<std::string>& requests) {
  Clock::time_point start = Clock::now();
  Result<platform::UnixConn> conn = platform::UnixConn::Dial(socket);
  for (const std::string& r : requests) {
    Result<std::string_view> answer;
    if (Error err = conn->Write(r); err || !(answer = conn->ReadLine())) {
      std::fprintf(stderr, "bare loop failed\n");
      std::exit(1);
    }
  }
  return Seconds(start);
}

double Apply(const std::string& socket, const std::string& bundle) {
  platform::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::vector<std::string> args = {"--socket", socket, "--in", bundle};
  Clock::time_point start = Clock::now();
  if (Error err = cmd::cmdApply(args, cmd::Streams{null.get(), null.get()})) {
    std::fprintf(stderr, "apply failed: %s\n", err.Message().c_str());
    std::exit(1);
  }
  return Seconds(start);
}

double Median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  using namespace vesk;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  testrun::TempDir dir;
  std::string bundle = dir.Path("in.bundle");
  std::vector<std::string> requests = MakeBundle(bundle);
  testrun::Daemon daemon(dir, {}, false);

  std::vector<double> bare, apply;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which goes first.
    if (i % 2 == 0) bare.push_back(BareLoop(daemon.socket(), requests));
    apply.push_back(Apply(daemon.socket(), bundle));
    if (i % 2 == 1) bare.push_back(BareLoop(daemon.socket(), requests));
    std::printf("round %d: bare %.3f s, apply %.3f s\n", i + 1, bare.back(), apply.back());
  }
  double b = Median(bare), a = Median(apply);
  std::printf(
      "%d records, median of %d rounds: bare loop %.3f s (%.0f requests/s), "
      "apply %.3f s (%.0f records/s), apply/bare %.3f\n",
      kRecords, rounds, b, kRecords / b, a, kRecords / a, a / b);
  std::printf("fastest rounds: bare %.3f s, apply %.3f s, apply/bare %.3f\n",
              *std::ranges::min_element(bare), *std::ranges::min_element(apply),
              *std::ranges::min_element(apply) / *std::ranges::min_element(bare));
}
