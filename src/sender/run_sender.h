// The run of vorlane-send once its command line is read: the port list, or
// the file's checks, the choice of port, the report before sending, the
// paced transfer with its progress line, and the summary or the reason it
// stopped.
#ifndef VORLANE_SENDER_RUN_SENDER_H_
#define VORLANE_SENDER_RUN_SENDER_H_

#include <atomic>
#include <string>

#include "sender/port_lock.h"
#include "sender/port_wait.h"
#include "sender/send_options.h"
#include "sender/sender_console.h"
#include "sender/sleep_inhibitor.h"

/// Runs vorlane-send as `options` ask (help aside) and returns the exit
/// status. `stop` is the request to stop: 0 while the run may go on, else
/// the number of the signal that asks it to stop. No port is looked for
/// before the file has passed every check, and none for a dry run. The lock
/// that keeps a second vorlane-send off the port is taken in `lockFolder`.
/// `keepAwake` keeps the machine awake from the transfer's first message to
/// its verdict, and lets go on every end.
int runSend(const SendOptions& options, const MidiSystemOpener& openSystem,
            const std::atomic<int>& stop, SenderConsole& console,
            const std::string& lockFolder = portLockFolder(),
            const SleepInhibitorSource& keepAwake = inhibitSleep);

#endif  // VORLANE_SENDER_RUN_SENDER_H_
