/*
 * Runs a Driver built from a Scenario behind a umockdev host and lets a test read back what
 * happened. The constructor routes the driver's trace sink into a mutex-guarded log, then creates
 * the host. The query methods read the driver's snapshot or counters.
 */
#include "test_bed.h"

#include <mutex>
#include <stdexcept>

#include "umockdev_host.h"

namespace fmxsim {

// Trace records arrive on umockdev's thread and are read on the test's.
struct TestBed::TraceLog {
    mutable std::mutex mutex;
    std::vector<TraceRecord> records;
};

TestBed::TestBed(Scenario scenario)
    : driver_(std::make_unique<Driver>(std::move(scenario))), trace_(std::make_shared<TraceLog>()) {
    // The lambda holds its own shared_ptr to the log, so the log lives as long as the sink does,
    // whichever thread calls it.
    driver_->set_trace_sink([log = trace_](const TraceRecord& record) {
        std::lock_guard lock(log->mutex);
        log->records.push_back(record);
    });
    std::string error;
    // The sink is set before the host exists, so every request the host serves is traced.
    host_ = UmockdevHost::create(*driver_, error);
    // If create fails, the exception carries its error text and no TestBed is built.
    if (!host_) throw std::runtime_error("fmxsim test bed: " + error);
}

TestBed::~TestBed() = default;

bool TestBed::available() { return UmockdevHost::preload_active(); }

// Returns a copy taken under the lock, so the caller can read it while umockdev keeps appending.
std::vector<TraceRecord> TestBed::trace() const {
    std::lock_guard lock(trace_->mutex);
    return trace_->records;
}

void TestBed::clear_trace() {
    std::lock_guard lock(trace_->mutex);
    trace_->records.clear();
}

Scenario TestBed::state() const { return driver_->snapshot(); }

// Each call takes a fresh snapshot. An index past the end throws instead of returning an empty
// spec.
ControllerSpec TestBed::controller(size_t index) const {
    Scenario scenario = driver_->snapshot();
    if (index >= scenario.controllers.size())
        throw std::out_of_range("fmxsim test bed: no controller " + std::to_string(index));
    return std::move(scenario.controllers[index]);
}

uint32_t TestBed::hard_resets(size_t index) const { return driver_->hard_resets(index); }

const std::string& TestBed::root_dir() const { return host_->root_dir(); }

}  // namespace fmxsim
