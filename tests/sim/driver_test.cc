// The driver model: records in and out of the client, strict checks, faults
// and the trace. Runs against FakeClient, so both pass-through forms are
// exercised in every build width.
#include "driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "frames.h"
#include "ioc_status.h"

namespace {

using fmxsim::Driver;
using fmxsim::Scenario;
using namespace sim_test;

// IOC 1 on the default node maps to controllers[1] of the scenario, and its info fields must
// mirror that spec. The header size must be 92, and pci_location carries the PCI bus shifted left
// by 8.
TEST(IocInformation, AnswersTheScenarioValuesForEachIocNumber) {
    Driver driver(fmxsim::default_scenario());
    const Scenario scenario = fmxsim::default_scenario();
    const fmxsim::ControllerSpec& expected = scenario.controllers[1];
    fmx::DriverIocInfo info{};
    ASSERT_EQ(ioc_information(driver, 1, info).value, 0);
    EXPECT_EQ(info.header.ioc_number.get(), 1u);
    EXPECT_EQ(info.header.size.get(), 92u);
    EXPECT_EQ(info.pci_device_id.get(), 71u);
    EXPECT_EQ(info.hardware_revision.get(), 0u);
    EXPECT_EQ(info.adapter_type.get(), expected.adapter_type);
    EXPECT_EQ(info.subsystem_vendor_id.get(), expected.subsystem_vendor_id);
    EXPECT_EQ(info.subsystem_device_id.get(), expected.subsystem_device_id);
    EXPECT_EQ(info.firmware_version.get(), expected.firmware_version);
    EXPECT_STREQ(info.driver_version, expected.driver_version.c_str());
    EXPECT_EQ(info.scsi_id, expected.scsi_id);
    EXPECT_EQ(info.pci_location.get(), expected.pci_bus << 8);

    // The same info record is reused for IOC 0. It now reports device id 69 and hardware revision
    // 1, where IOC 1 reported 0.
    ASSERT_EQ(ioc_information(driver, 0, info).value, 0);
    EXPECT_EQ(info.pci_device_id.get(), 69u);
    EXPECT_EQ(info.hardware_revision.get(), 1u);
}

// Marks IOC 1 of the first node so that its info request fails, and adds a node that lists only
// IOC 5.
TEST(IocInformation, FailsForNumbersNodesAndSizesTheDriverDoesNotKnow) {
    Scenario scenario = fmxsim::default_scenario();
    scenario.nodes[0].iocs[1].ioc_info_fails = true;
    scenario.nodes.push_back({"/dev/fmx3ctl", false, {{5, 0, false}}});
    Driver driver(scenario);
    // Each case pairs an IOC number, a node and a header size with the errno expected. Unknown IOC
    // numbers and nodes give ENODEV, the marked IOC gives EIO and a header size of 88 instead of
    // 92 gives EINVAL.
    const struct {
        uint32_t ioc;
        const char* node;
        uint32_t header_size;
        int error;
    } cases[] = {
        {2, "/dev/fmx2ctl", 92, ENODEV}, {254, "/dev/fmx2ctl", 92, ENODEV},
        {0, "/dev/fmx3ctl", 92, ENODEV}, {1, "/dev/fmx2ctl", 92, EIO},
        {0, "/dev/fmx2ctl", 88, EINVAL}, {0, "/dev/qxvsactl", 92, ENODEV},
    };
    // A failing request returns -1 with its errno and leaves the caller's info record zeroed.
    for (const auto& c : cases) {
        fmx::DriverIocInfo info{};
        const fmxsim::DriverResult result =
            ioc_information(driver, c.ioc, info, c.node, c.header_size);
        EXPECT_EQ(result.value, -1) << c.node << " " << c.ioc;
        EXPECT_EQ(result.error, c.error) << c.node << " " << c.ioc;
        EXPECT_EQ(info.pci_device_id.get(), 0u);
    }
    fmx::DriverIocInfo info{};
    // IOC 5 on the added node answers with the device id 69 that IOC 0 reports on the default
    // node.
    EXPECT_EQ(ioc_information(driver, 5, info, "/dev/fmx3ctl").value, 0);
    EXPECT_EQ(info.pci_device_id.get(), 69u);
}

TEST(DriverRequests, UnknownRequestCodesFailWithEnotty) {
    Driver driver(fmxsim::default_scenario());
    FakeClient client;
    // A zeroed 256-byte argument is placed first, so any failure comes from the request code and
    // not from a missing buffer.
    client.set_argument(client.place_zeros(256));
    // None of these codes is one the driver serves, so each must fail with ENOTTY rather than
    // another errno.
    for (uint32_t code : {0xC05C4C12u, 0xC0404C14u, 0x00004C14u, 0u}) {
        const fmxsim::DriverResult result = driver.ioctl("/dev/fmx2ctl", code, client);
        EXPECT_EQ(result.value, -1);
        EXPECT_EQ(result.error, ENOTTY) << std::hex << code;
    }
}

TEST(DriverRequests, HardResetIsRecordedAndSucceeds) {
    Driver driver(fmxsim::default_scenario());
    // IOC 1 is reset twice and IOC 7, which the default node does not list, once. Only the resets
    // that succeed are counted: two for IOC 1 and none for IOC 0.
    for (uint32_t ioc : {1u, 1u, 7u}) {
        FakeClient client;
        fmx::DriverResetRequest reset{};
        reset.header.ioc_number = ioc;
        client.set_argument(client.place(bytes_of(reset)));
        const fmxsim::DriverResult result =
            driver.ioctl("/dev/fmx2ctl", fmx::kHardResetRequest, client);
        EXPECT_EQ(result.value, ioc == 7 ? -1 : 0);
    }
    EXPECT_EQ(driver.hard_resets(0), 0u);
    EXPECT_EQ(driver.hard_resets(1), 2u);
}

// ---- pass-through, in both record forms ----

template <typename Command>
class PassThroughForm : public ::testing::Test {
protected:
    // Sends a pass-through in this fixture's record form, Command, to the default node unless
    // another is given.
    PassThroughResult send(Driver& driver, const PassThrough& request,
                           const char* node = "/dev/fmx2ctl") {
        return pass_through<Command>(driver, request, node);
    }
};
using Forms = ::testing::Types<fmx::DriverCommand32, fmx::DriverCommand64>;
// Every typed test below runs once with the 32-bit record form and once with the 64-bit form.
TYPED_TEST_SUITE(PassThroughForm, Forms);

TYPED_TEST(PassThroughForm, CarriesFrameAndDataBothWays) {
    Driver driver(fmxsim::default_scenario());
    // IOC facts on IOC 1 must come back through the client with the facts function and the default
    // message version 0x0200.
    const PassThroughResult facts = this->send(driver, {.ioc = 1, .frame = facts_frame()});
    ASSERT_EQ(facts.result.value, 0);
    EXPECT_EQ(record_from<fmx::IocFactsReply>(facts.reply).function, fmx::kFunctionIocFacts);
    EXPECT_EQ(record_from<fmx::IocFactsReply>(facts.reply).message_version.get(), 0x0200);

    const std::vector<uint8_t> image(777, 0x5A);
    // Downloads 777 bytes into the boot region of IOC 1. The driver's snapshot must then show the
    // image in controllers[1].
    const PassThroughResult download = this->send(
        driver,
        {.ioc = 1, .frame = download_frame(false, 2, 0, 777), .data_out = image, .reply_size = 20});
    ASSERT_EQ(download.result.value, 0);
    EXPECT_EQ(reply_header(download.reply).ioc_status.get(), 0);
    EXPECT_EQ(driver.snapshot().controllers[1].boot, image);

    // Offset 700 plus 77 bytes ends exactly at the new 777-byte boot region's end, and the reply
    // reports that region size.
    const PassThroughResult upload = this->send(
        driver,
        {.ioc = 1, .frame = upload_frame(false, 2, 700, 77), .reply_size = 24, .data_in_size = 77});
    ASSERT_EQ(upload.result.value, 0);
    EXPECT_EQ(record_from<fmx::FirmwareUploadReply>(upload.reply).actual_image_size.get(), 777u);
    EXPECT_EQ(upload.data_in, std::vector<uint8_t>(77, 0x5A));
    EXPECT_TRUE(upload.guards_intact);
}

TYPED_TEST(PassThroughForm, CopiesNoMoreThanEachBufferHolds) {
    Driver driver(fmxsim::default_scenario());
    const std::vector<uint8_t> firmware = driver.snapshot().controllers[0].firmware;
    // A 16-byte reply buffer for a 24-byte reply; 100 bytes of data-in for a 4096-byte segment.
    const PassThroughResult result = this->send(driver, {.ioc = 0,
                                                         .frame = upload_frame(false, 1, 0, 4096),
                                                         .reply_size = 16,
                                                         .data_in_size = 100});
    ASSERT_EQ(result.result.value, 0);
    EXPECT_TRUE(result.guards_intact);
    // Byte 3 of the truncated reply is the function code, which still falls within the 16 bytes
    // copied.
    EXPECT_EQ(result.reply[3], fmx::kFunctionFirmwareUpload);
    EXPECT_EQ(result.data_in, std::vector<uint8_t>(firmware.begin(), firmware.begin() + 100));

    // A reply buffer of 0 bytes is allowed: the request succeeds and nothing is copied back.
    const PassThroughResult no_reply =
        this->send(driver, {.ioc = 0, .frame = facts_frame(), .reply_size = 0});
    EXPECT_EQ(no_reply.result.value, 0);
    EXPECT_TRUE(no_reply.guards_intact);
}

TYPED_TEST(PassThroughForm, StrictChecksFailTheIoctl) {
    Scenario scenario = fmxsim::default_scenario();
    // Adds a node with no controllers, for the case that must fail with ENODEV.
    scenario.nodes.push_back({"/dev/fmx3ctl", false, {}});
    Driver driver(scenario);
    // This form's header size is used to pick the wrong one for the first case: whichever of 56
    // and 72 this form does not use.
    const uint32_t header = fmx::kDriverCommandHeaderSize<TypeParam>;
    // Each case names what is wrong, the request, the node and the errno expected.
    const struct {
        const char* what;
        PassThrough request;
        const char* node;
        int error;
    } cases[] = {
        {"header size of the other form",
         {.frame = facts_frame(), .header_size = header == 56 ? 72u : 56u},
         "/dev/fmx2ctl",
         EINVAL},
        {"header size 0", {.frame = facts_frame(), .header_size = 0}, "/dev/fmx2ctl", EINVAL},
        {"no frame", {.frame = facts_frame(), .frame_words = 0}, "/dev/fmx2ctl", EINVAL},
        {"frame over 128 bytes",
         {.frame = std::vector<uint8_t>(132, 0), .frame_words = 33},
         "/dev/fmx2ctl",
         EINVAL},
        {"IOC number not on the node", {.ioc = 2, .frame = facts_frame()}, "/dev/fmx2ctl", ENODEV},
        {"node without controllers", {.frame = facts_frame()}, "/dev/fmx3ctl", ENODEV},
        {"data-in without address",
         {.frame = upload_frame(false, 1, 0, 8), .data_in_size = 8, .null_data_in = true},
         "/dev/fmx2ctl",
         EFAULT},
    };
    // On every refusal the reply buffer the client supplied must come back all zero.
    for (const auto& c : cases) {
        const PassThroughResult result = this->send(driver, c.request, c.node);
        EXPECT_EQ(result.result.value, -1) << c.what;
        EXPECT_EQ(result.result.error, c.error) << c.what;
        EXPECT_EQ(result.reply, std::vector<uint8_t>(c.request.reply_size, 0)) << c.what;
    }
}

// ---- faults ----

TEST(RequestFaults, NthRequestOfAFunctionFailsInTheDriverOrWithAStatus) {
    // Three faults are placed on controller 0 only: the 2nd firmware download fails in the driver,
    // firmware uploads fail with a status from the 2nd on, and the 1st IOC facts gets status
    // 0x0002.
    Scenario scenario = fmxsim::default_scenario();
    auto& faults = scenario.controllers[0].request_faults;
    faults.push_back({.function = fmx::kFunctionFirmwareDownload, .nth = 2, .driver_error = true});
    faults.push_back({.function = fmx::kFunctionFirmwareUpload,
                      .nth = 2,
                      .count = 0,
                      .ioc_status = 0x0004,
                      .log_info = 0x31170000});
    faults.push_back({.function = fmx::kFunctionIocFacts, .nth = 1, .ioc_status = 0x0002});
    Driver driver(scenario);
    const auto send = [&](const PassThrough& request) {
        return pass_through<fmx::DriverCommand>(driver, request);
    };

    const std::vector<uint8_t> image(64, 0x77);
    const PassThrough download{
        .frame = download_frame(false, 2, 0, 64), .data_out = image, .reply_size = 20};
    // Only the 2nd download, matching nth = 2, fails with EIO. The 3rd succeeds again, so this
    // fault hits a single request.
    EXPECT_EQ(send(download).result.value, 0);
    const PassThroughResult failed = send(download);
    EXPECT_EQ(failed.result.value, -1);
    EXPECT_EQ(failed.result.error, EIO);
    EXPECT_EQ(send(download).result.value, 0);

    const PassThrough upload{
        .frame = upload_frame(false, 1, 0, 16), .reply_size = 24, .data_in_size = 16};
    EXPECT_EQ(reply_header(send(upload).reply).ioc_status.get(), 0);
    // With count 0, the 2nd, 3rd and 4th uploads all fail, so the fault keeps firing from the 2nd
    // on. Each still succeeds as an ioctl and carries the function code, the log info and zeroed
    // data-in.
    for (int i = 0; i < 3; ++i) {
        const PassThroughResult result = send(upload);
        EXPECT_EQ(result.result.value, 0);
        EXPECT_EQ(reply_header(result.reply).function, fmx::kFunctionFirmwareUpload);
        // The expected status is the fault's 0x0004 with bit 0x8000 also set, whereas the facts
        // fault below, which has no log info, arrives unchanged as 0x0002.
        EXPECT_EQ(reply_header(result.reply).ioc_status.get(), 0x8004);
        EXPECT_EQ(reply_header(result.reply).ioc_log_info.get(), 0x31170000u);
        EXPECT_EQ(result.data_in, std::vector<uint8_t>(16, 0));
    }

    const PassThroughResult facts = send({.frame = facts_frame()});
    EXPECT_EQ(reply_header(facts.reply).ioc_status.get(), 0x0002);
    // The 2nd facts request is clean, since that fault named only the 1st.
    EXPECT_EQ(reply_header(send({.frame = facts_frame()}).reply).ioc_status.get(), 0);
    // Faults count per controller.
    EXPECT_EQ(reply_header(send({.ioc = 1,
                                 .frame = upload_frame(false, 1, 0, 16),
                                 .reply_size = 24,
                                 .data_in_size = 16})
                               .reply)
                  .ioc_status.get(),
              0);
}

// A fault with an image type hits only the transfers of that region, counted
// apart from the others: the firmware is unreadable, the boot region reads.
TEST(RequestFaults, ImageTypeLimitsTheFaultToOneRegion) {
    // The upload fault on controller 0 is limited to firmware images with nth = 2.
    Scenario scenario = fmxsim::default_scenario();
    scenario.controllers[0].request_faults.push_back({.function = fmx::kFunctionFirmwareUpload,
                                                      .nth = 2,
                                                      .ioc_status = 0x0004,
                                                      .image_type = fmx::kImageTypeFirmware});
    Driver driver(scenario);
    const auto status_of_upload = [&](uint8_t image_type) {
        const PassThrough upload{
            .frame = upload_frame(false, image_type, 0, 16), .reply_size = 24, .data_in_size = 16};
        return reply_header(pass_through<fmx::DriverCommand>(driver, upload).reply)
            .ioc_status.get();
    };
    // Boot-region uploads in between do not advance the firmware count: the second firmware upload
    // fails even though it is the fourth upload overall.
    EXPECT_EQ(status_of_upload(fmx::kImageTypeBootRegion), 0);
    EXPECT_EQ(status_of_upload(fmx::kImageTypeFirmware), 0) << "the first firmware upload";
    EXPECT_EQ(status_of_upload(fmx::kImageTypeBootRegion), 0);
    EXPECT_EQ(status_of_upload(fmx::kImageTypeFirmware), 0x0004) << "the second";
    EXPECT_EQ(status_of_upload(fmx::kImageTypeFirmware), 0) << "count 1: only the second";
}

// The request is carried out at once; the delay tells the host how long the
// reply waits: the function's time plus the time for the bytes moved.
TEST(Latency, DelaysRepliesByFunctionAndBytesMoved) {
    using std::chrono::microseconds;
    Scenario scenario = fmxsim::default_scenario();
    // Downloads cost 3000 ms and every transfer costs 1000 µs per KiB moved. For example, a
    // 2048-byte download gives 3,000,000 µs plus 2 KiB × 1000 µs = 2,000 µs.
    scenario.controllers[0].latency = {.function_ms = {{fmx::kFunctionFirmwareDownload, 3000}},
                                       .per_kib_us = 1000};
    Driver driver(scenario);
    const auto send = [&](const PassThrough& request) {
        return pass_through<fmx::DriverCommand>(driver, request).result;
    };
    const std::vector<uint8_t> image(2048, 0x5A);
    const fmxsim::DriverResult download =
        send({.frame = download_frame(false, 2, 0, 2048), .data_out = image, .reply_size = 20});
    EXPECT_EQ(download.value, 0);
    EXPECT_EQ(download.delay, microseconds(3'000'000 + 2'000));
    EXPECT_EQ(driver.snapshot().controllers[0].boot, std::vector<uint8_t>(image));

    // An upload has no function time here, so 1024 bytes cost only 1 KiB × 1000 µs.
    const fmxsim::DriverResult upload =
        send({.frame = upload_frame(false, 2, 0, 1024), .reply_size = 24, .data_in_size = 1024});
    EXPECT_EQ(upload.delay, microseconds(1'000));
    // A segment the controller refuses moves no data.
    const fmxsim::DriverResult refused =
        send({.frame = upload_frame(false, 2, 4096, 1024), .reply_size = 24, .data_in_size = 1024});
    EXPECT_EQ(refused.delay, microseconds(0));
    EXPECT_EQ(send({.frame = facts_frame()}).delay, microseconds(0));
    // The default is no latency at all.
    EXPECT_EQ(send({.ioc = 1,
                    .frame = download_frame(false, 2, 0, 2048),
                    .data_out = image,
                    .reply_size = 20})
                  .delay,
              microseconds(0));
}

// A download that does not fit the region is refused with an IOC status before
// its data moves, whatever size the client offers; a buffer larger than any
// region is refused by the driver.
TEST(FlashCapacity, OversizedTransfersAreRefusedNeverMapped) {
    // Limits controller 0 to a 4096-byte flash and a 1024-byte boot region. A 4096-byte download
    // exactly fills that capacity and is taken.
    Scenario scenario = fmxsim::default_scenario();
    scenario.controllers[0].flash_capacity = 4096;
    scenario.controllers[0].boot.resize(1024);
    Driver driver(std::move(scenario));
    const auto send = [&](const PassThrough& request) {
        return pass_through<fmx::DriverCommand>(driver, request);
    };
    const auto status = [](const PassThroughResult& r) {
        return reply_header(r.reply).ioc_status.get();
    };
    const std::vector<uint8_t> fits(4096, 0x11);
    const PassThroughResult taken =
        send({.frame = download_frame(false, 2, 0, 4096), .data_out = fits, .reply_size = 20});
    EXPECT_EQ(status(taken), 0);

    constexpr uint32_t kHuge = 0x9B000000;  // 2.6 GB
    const std::vector<uint8_t> small(16, 0x22);
    // Each case gives the expected ioctl value and errno, and the expected IOC status when the
    // ioctl succeeds.
    const struct {
        const char* what;
        PassThrough request;
        long value;
        int error;
        uint16_t ioc_status;
    } cases[] = {
        {"one byte too many",
         {.frame = download_frame(false, 2, 0, 4097),
          .data_out = std::vector<uint8_t>(4097, 3),
          .reply_size = 20},
         0,
         0,
         fmxsim::kIocStatusInvalidField},
        {"a segment past the capacity",
         {.frame = download_frame(false, 2, 4000, 100), .data_out = small, .reply_size = 20},
         0,
         0,
         fmxsim::kIocStatusInvalidField},
        {"2.6 GB offered",
         {.frame = download_frame(false, 2, 0, kHuge),
          .data_out = small,
          .reply_size = 20,
          .stated_data_out_size = kHuge},
         0,
         0,
         fmxsim::kIocStatusInvalidField},
        {"2.6 GB data-out for a small download",
         {.frame = download_frame(false, 2, 0, 16),
          .data_out = small,
          .reply_size = 20,
          .stated_data_out_size = kHuge},
         -1,
         ENOMEM,
         0},
        {"2.6 GB data-in",
         {.frame = upload_frame(false, 2, 0, 16),
          .reply_size = 24,
          .data_in_size = 16,
          .stated_data_in_size = kHuge},
         -1,
         ENOMEM,
         0},
    };
    for (const auto& c : cases) {
        const PassThroughResult result = send(c.request);
        EXPECT_EQ(result.result.value, c.value) << c.what;
        EXPECT_EQ(result.result.error, c.error) << c.what;
        // The IOC status is only checked when the ioctl succeeded. A failed ioctl has no
        // controller reply to read.
        if (c.value == 0) {
            EXPECT_EQ(status(result), c.ioc_status) << c.what;
        }
        EXPECT_TRUE(result.guards_intact) << c.what;
    }
    // None of the refused cases touched the boot region, so it still holds the 4096 bytes taken
    // first.
    EXPECT_EQ(driver.snapshot().controllers[0].boot, fits);
}

// The regions of all controllers stay within what a scenario may hold, so
// that every state a run leaves loads again.
TEST(FlashCapacity, DownloadsKeepTheScenarioWithinItsLimit) {
    // Controller 0 already holds three 64 MiB regions (192 MiB), and controller 1 is also given a
    // 64 MiB flash capacity so that its own limit is not what refuses the next download.
    constexpr uint32_t kMiB = 1u << 20;
    Scenario scenario = fmxsim::default_scenario();
    fmxsim::ControllerSpec& big = scenario.controllers[0];
    big.flash_capacity = 64 * kMiB;
    big.firmware.assign(64 * kMiB, 1);
    big.backup.assign(64 * kMiB, 2);
    big.boot.assign(64 * kMiB, 3);
    scenario.controllers[1].flash_capacity = 64 * kMiB;
    Driver driver(std::move(scenario));
    const std::vector<uint8_t> small(16, 0x22);
    // Firmware and backup of 32 MiB each would make 256 MiB and more.
    const PassThroughResult refused =
        pass_through<fmx::DriverCommand>(driver, {.ioc = 1,
                                                  .frame = download_frame(false, 1, 0, 32 * kMiB),
                                                  .data_out = small,
                                                  .reply_size = 20,
                                                  .stated_data_out_size = 32 * kMiB});
    EXPECT_EQ(refused.result.value, 0);
    EXPECT_EQ(reply_header(refused.reply).ioc_status.get(),
              fmxsim::kIocStatusInsufficientResources);
    // Where a download replaces a large region, the same size is taken.
    const std::vector<uint8_t> image(kMiB, 0x44);
    const PassThroughResult taken = pass_through<fmx::DriverCommand>(
        driver, {.frame = download_frame(false, 2, 0, kMiB), .data_out = image, .reply_size = 20});
    EXPECT_EQ(reply_header(taken.reply).ioc_status.get(), 0);
}

TEST(ReadbackFaults, UploadsSeeAChangedByteOrAShorterRegion) {
    Scenario scenario = fmxsim::default_scenario();
    fmxsim::ControllerSpec& c = scenario.controllers[0];
    c.firmware = std::vector<uint8_t>(3000, 0x10);
    c.backup = c.firmware;
    // On controller 0 the backup reads back with byte 2999 changed and the boot region reads as
    // empty. On controller 1 the firmware reads back as 100 bytes, but only after a download.
    c.readback_faults = {{.region = fmxsim::RegionKind::backup, .changed_byte = 2999},
                         {.region = fmxsim::RegionKind::boot, .size = 0}};
    scenario.controllers[1].readback_faults = {
        {.region = fmxsim::RegionKind::firmware, .size = 100, .after_download = true}};
    Driver driver(scenario);
    const auto upload = [&](uint32_t ioc, uint8_t type, uint32_t offset, uint32_t length) {
        return pass_through<fmx::DriverCommand>(driver,
                                                {.ioc = ioc,
                                                 .frame = upload_frame(false, type, offset, length),
                                                 .reply_size = 24,
                                                 .data_in_size = length});
    };
    const auto actual_size = [](const PassThroughResult& r) {
        return record_from<fmx::FirmwareUploadReply>(r.reply).actual_image_size.get();
    };

    // The last 10 backup bytes come back with the final byte, index 2999, inverted from 0x10 to
    // 0xEF. The same range of firmware is untouched, so the fault hits only its region.
    const PassThroughResult backup = upload(0, 5, 2990, 10);
    std::vector<uint8_t> expected(10, 0x10);
    expected[9] = 0x10 ^ 0xFF;
    EXPECT_EQ(backup.data_in, expected);
    EXPECT_EQ(upload(0, 1, 2990, 10).data_in, std::vector<uint8_t>(10, 0x10));
    // The boot region reports size 0, so even a 1-byte upload from it is an invalid field.
    EXPECT_EQ(actual_size(upload(0, 2, 0, 0)), 0u);
    EXPECT_EQ(reply_header(upload(0, 2, 0, 1).reply).ioc_status.get(),
              fmxsim::kIocStatusInvalidField);

    const uint32_t full = static_cast<uint32_t>(scenario.controllers[1].firmware.size());
    // Before any download, controller 1's firmware reports its full scenario size.
    EXPECT_EQ(actual_size(upload(1, 1, 0, 0)), full);
    const std::vector<uint8_t> image(500, 0x42);
    pass_through<fmx::DriverCommand>(
        driver,
        {.ioc = 1, .frame = download_frame(false, 1, 0, 500), .data_out = image, .reply_size = 20});
    // After the 500-byte download the firmware reads back as 100 bytes, while the backup reports
    // the full 500 and the stored firmware holds the whole image. The fault changes only what
    // uploads see.
    EXPECT_EQ(actual_size(upload(1, 1, 0, 0)), 100u);
    EXPECT_EQ(actual_size(upload(1, 5, 0, 0)), 500u);
    EXPECT_EQ(driver.snapshot().controllers[1].firmware, image);
}

// ---- trace ----

TEST(DriverTrace, RecordsEveryRequestWithItsFields) {
    Driver driver(fmxsim::default_scenario());
    std::vector<fmxsim::TraceRecord> trace;
    // The sink is called once per request, so every request appends one record here.
    driver.set_trace_sink([&](const fmxsim::TraceRecord& r) { trace.push_back(r); });

    fmx::DriverIocInfo info{};
    // IOC 3 is not on the default node, so this first record shows a failed info request: -1,
    // ENODEV and no function field.
    ioc_information(driver, 3, info);
    // The 64-bit form is used with a 60-second timeout. The record must carry the upload's image
    // type, offset, length and data-in size, and leave the config-only action field empty.
    pass_through<fmx::DriverCommand64>(driver, {.ioc = 0,
                                                .frame = upload_frame(false, 1, 0x10000, 0x8000),
                                                .reply_size = 24,
                                                .data_in_size = 0x8000,
                                                .timeout = 60});
    // The 32-bit form carries a config frame with action 6 for extended type 0x10. The record
    // fills the page fields and leaves image_type empty.
    pass_through<fmx::DriverCommand32>(driver,
                                       {.ioc = 1,
                                        .frame = config_frame(6, fmx::kPageTypeExtended, 0, 0x10),
                                        .reply_size = 24,
                                        .data_in_size = 40});
    ASSERT_EQ(trace.size(), 3u);

    EXPECT_EQ(trace[0].node, "/dev/fmx2ctl");
    EXPECT_EQ(trace[0].request, fmx::kIocInfoRequest);
    EXPECT_EQ(trace[0].ioc, 3u);
    EXPECT_EQ(trace[0].result, -1);
    EXPECT_EQ(trace[0].error, ENODEV);
    EXPECT_FALSE(trace[0].function);

    const fmxsim::TraceRecord& upload = trace[1];
    EXPECT_EQ(upload.request, fmx::kPassthruRequest64);
    EXPECT_EQ(upload.function, fmx::kFunctionFirmwareUpload);
    EXPECT_EQ(upload.image_type, 1);
    EXPECT_EQ(upload.offset, 0x10000u);
    EXPECT_EQ(upload.length, 0x8000u);
    EXPECT_EQ(upload.timeout, 60u);
    EXPECT_EQ(upload.data_in, 0x8000u);
    EXPECT_EQ(upload.data_out, 0u);
    EXPECT_EQ(upload.result, 0);
    EXPECT_EQ(upload.ioc_status, 0);
    EXPECT_FALSE(upload.action);

    const fmxsim::TraceRecord& config = trace[2];
    EXPECT_EQ(config.request, fmx::kPassthruRequest32);
    EXPECT_EQ(config.ioc, 1u);
    EXPECT_EQ(config.action, 6);
    EXPECT_EQ(config.page_type, fmx::kPageTypeExtended);
    EXPECT_EQ(config.page_number, 0);
    EXPECT_EQ(config.ext_page_type, 0x10);
    EXPECT_FALSE(config.image_type);
}

}  // namespace
