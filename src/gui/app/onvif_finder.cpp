/*
 * Runs one WS-Discovery search per Start on its own thread and passes the devices it finds, with
 * that search's number, to the sink from that thread. Start and Stop raise the stop flag and join
 * any running thread under the lock, so at most one search runs.
 */
#include "gui/app/onvif_finder.h"

#include "devaccess/onvif/onvif_search.h"

OnvifFinder::OnvifFinder(Sink sink, uint32_t wait_ms) : sink_(std::move(sink)), wait_ms_(wait_ms) {}

OnvifFinder::~OnvifFinder() { Stop(); }

void OnvifFinder::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void OnvifFinder::Start() {
  std::lock_guard<std::mutex> hold(lock_);
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  // Numbers start at 1 because current_ begins at 0. Each Start gets a new one that Current() then
  // reports.
  const uint64_t search = ++current_;
  thread_ = std::thread([this, search] {
    devaccess::onvif::OnvifSearchOptions options;
    options.wait_ms = wait_ms_;
    options.interrupted = [this] { return stop_.load(); };
    std::vector<devaccess::onvif::DiscoveredDevice> devices;
    // A PC without a usable adapter finds nobody; the maker's search says so.
    if (devaccess::onvif::SearchOnvifDevices(options, devices) != 0 || stop_) return;
    sink_(search, std::move(devices));
  });
}
