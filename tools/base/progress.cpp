#include "base/progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kmov {

ProgressBar::ProgressBar(bool on, std::string label)
    : on_(on), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}

void ProgressBar::restart(std::string label) {
    finish();
    label_ = std::move(label);
    start_ = std::chrono::steady_clock::now();
    last_ = {};
}

void ProgressBar::update(int64_t done, int64_t total, const std::string &detail) {
    if (!on_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (done != total && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    char line[200];
    if (total <= 0) {
        std::snprintf(line, sizeof line, "\r%-9s %6lld frames  %6.1f fps", label_.c_str(),
                      static_cast<long long>(done), fps);
    } else {
        const int width = 30;
        const int filled = static_cast<int>(std::min(done, total) * width / total);
        const double left = fps > 0 ? static_cast<double>(total - done) / fps : 0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        std::snprintf(line, sizeof line,
                      "\r%-9s [%s] %lld/%lld frames  %5.1f fps%s%s  %d:%02d left ", label_.c_str(),
                      bar.c_str(), static_cast<long long>(done), static_cast<long long>(total), fps,
                      detail.empty() ? "" : "  ", detail.c_str(), static_cast<int>(left) / 60,
                      static_cast<int>(left) % 60);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn_ = true;
    if (total > 0 && done >= total)
        finish();
}

void ProgressBar::finish() {
    if (on_ && drawn_)
        std::fputs("\n", stderr);
    drawn_ = false;
}

} // namespace kmov
