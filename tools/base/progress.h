// The progress bar the long commands (encode, make, export) show on stderr:
// one line redrawn in place, at most ten times a second, with what is done,
// the rate and the time left.
#ifndef KMOV_TOOLS_BASE_PROGRESS_H
#define KMOV_TOOLS_BASE_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace kmov {

class ProgressBar {
  public:
    // Shows nothing unless `on`. `label` names the work ("encoding").
    ProgressBar(bool on, std::string label);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // `done` of `total` frames; `total` 0 when it is not known yet (a count
    // without a bar). `detail` follows the rate ("1.23 MB").
    void update(int64_t done, int64_t total, const std::string &detail = "");
    // Ends the line, if one was drawn; the next update starts a new one.
    void finish();
    // A new stage of the work under another label, its rate counted afresh.
    void restart(std::string label);

  private:
    bool on_;
    std::string label_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_{};
};

} // namespace kmov

#endif
