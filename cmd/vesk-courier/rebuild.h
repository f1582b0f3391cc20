// The owner's ledger, rebuilt from every object of a carrier, with the help
// of the object cache of earlier runs.
#ifndef VESK_CMD_VESK_COURIER_REBUILD_H_
#define VESK_CMD_VESK_COURIER_REBUILD_H_

#include <string>

#include "base/error.h"
#include "carrier/carrier.h"
#include "cmd/vesk-courier/progress.h"
#include "ledger/ledger.h"

namespace vesk::cmd {

// Where bundle keeps its object caches: $XDG_CACHE_HOME/vesk-courier, by
// default $HOME/.cache/vesk-courier. "" (no cache) when VESK_NO_CACHE is set
// and not empty, or when neither variable holds an absolute path.
std::string CacheDir();

// Every object of the carrier, in name order, admitted on top of its
// genesis. Objects come in name order, not parents first; admission copes.
// Events rejected or left pending are no error; the first fault in name
// order is. With a cache_dir, when the carrier holds what the last run saw
// and perhaps more, the ledger that run made is restored from the carrier's
// cache there: an object file whose FileID has not changed since is not
// read, its body left in the file until the ledger is asked for it, and only
// the objects that changed or are new are read and admitted. The cache is
// rewritten when what the carrier holds has changed. It changes nothing but
// the time taken: a run with it reports what one without it reports, and any
// failure of its own is silent. With kRewrite, the cache there is not
// believed: every object is read, and a new cache written.
enum class CacheUse { kRestore, kRewrite };
Result<ledger::Ledger> Rebuild(const carrier::Carrier& owner, const std::string& cache_dir,
                               CacheUse use, unsigned workers, Progress& progress);

}  // namespace vesk::cmd

#endif  // VESK_CMD_VESK_COURIER_REBUILD_H_
