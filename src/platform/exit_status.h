// The exit statuses every vorlane program shares: the converter's two, which
// vorlane-send and the page also report. A program's own further statuses
// live with its run sequence.
#ifndef VORLANE_PLATFORM_EXIT_STATUS_H_
#define VORLANE_PLATFORM_EXIT_STATUS_H_

/// Exit status after a successful run, or the usage text.
constexpr int kExitSuccess = 0;
/// Exit status after any reported error.
constexpr int kExitFailure = 1;

#endif  // VORLANE_PLATFORM_EXIT_STATUS_H_
