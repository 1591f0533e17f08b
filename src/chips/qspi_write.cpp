// Writing an external image sector by sector, each checked against the chip's CRC and
// erased and written again when it differs.
#include <cstring>

#include "boot/crc32.h"
#include "chips/qspi_steps.h"
#include "platform/clock.h"

namespace qx {

namespace {

using namespace qspi;

// Writes an external image one 4 KiB sector at a time. WriteOuterFlash copies the image into a
// sector-aligned work buffer, and OuterWriter then walks the sectors in order. Each sector is
// written, then the CRC the chip computes for it is compared with the host's CRC. A sector that
// differs is erased and written again. Every write failure, erase failure and repair counts
// against one shared FailureBudget, and the budget running out ends the write with false.
constexpr uint32_t kRepairPauseMs = 500;

class OuterWriter {
public:
    OuterWriter(Download& d, const SectorSpan& span, const uint8_t* image)
        : d_(d), boot_(&d.m_uart), budget_(d), span_(span), image_(image) {}

    bool run() {
        // address advances only on Done; Again leaves it unchanged, so the same sector is written
        // again.
        for (uint64_t address = span_.first; address < span_.end;) {
            const auto sector = static_cast<uint32_t>(address);
            const uint8_t* data = image_ + (address - span_.first);
            switch (write_sector(sector, data)) {
                case Step::Done:
                    // The percentage is taken before the address advances. For a span of 12288
                    // bytes, finishing the second sector reports 4096 * 100 / 12288 = 33.
                    d_.progress("Writing Flash", percent(address - span_.first, span_.bytes()));
                    address += kSector;
                    break;
                case Step::Again:
                    break;
                case Step::Failed:
                    return false;
            }
        }
        return true;
    }

private:
    enum class Step { Done, Again, Failed };

    Step write_sector(uint32_t sector, const uint8_t* data) {
        if (!tried(kCommandAttempts, [&] { return boot_.FlashWrite4K(sector, data); })) {
            d_.log(kLogInfo, "write addr : 0x%08x fail", sector);
            // The sector is not erased before the retry: Again rewrites it after a reconnection.
            return budget_.reconnect_after_failure() ? Step::Again : Step::Failed;
        }
        const uint32_t host_crc = crc32_jam(data, kSector);
        uint32_t chip_crc = 0;
        // A CRC query that gets no answer is handled like a mismatch, and chip_crc stays 0 in the
        // log line.
        if (boot_.CheckCRC(sector, sector + kSector - 1, chip_crc, kOuterCrcTimeoutSeconds) !=
            kBootOk) {
            d_.log(kLogFileOnly, "read crc addr : 0x%08x fail", sector);
            return repair(sector, host_crc, chip_crc);
        }
        return chip_crc == host_crc ? Step::Done : repair(sector, host_crc, chip_crc);
    }

    // A sector that did not verify is erased and written again. Every such repair counts
    // against the budget, so a sector that never verifies ends the write instead of looping.
    Step repair(uint32_t sector, uint32_t host_crc, uint32_t chip_crc) {
        d_.log(kLogInfo, "crc not equal,crc_me : 0x%08x  cre_rem: 0x%08x ", host_crc, chip_crc);
        if (!budget_.allow_repair()) return Step::Failed;
        for (;;) {
            // After a successful erase there is a short pause, then Again makes run() write the
            // sector anew.
            if (tried(kCommandAttempts, [&] { return boot_.FlashErase(kErase4K, sector); })) {
                platform::sleep_ms(kRepairPauseMs);
                return Step::Again;
            }
            d_.log(kLogInfo, "erase addr : 0x%08x  fail", sector);
            // Each erase failure reconnects and spends budget, so this loop ends once the budget
            // is gone.
            if (!budget_.reconnect_after_failure()) return Step::Failed;
        }
    }

    Download& d_;
    CBootIntf boot_;
    FailureBudget budget_;
    SectorSpan span_;
    const uint8_t* image_;
};

}  // namespace

bool WriteOuterFlash(Download& d, DownloadSettings& settings) {
    const FileEntry& entry = settings.outer_entry;
    d.log(kLogInfo, "Begin Write outter Flash");
    const SectorSpan span = sectors_of(entry);
    const ImageBuffer* source = settings.outer_buffer.get();
    // Only the pages the image's sectors cover become resident.
    ImageBuffer work;
    if (!work.valid() || !source || !source->valid() || span.bytes() > work.capacity() ||
        entry.file_length > source->capacity()) {
        d.log(kLogWarning, "outter image does not fit the 16 M work buffer");
        return false;
    }
    // The bytes of the first and last sectors that fall outside the image come from reset_erased,
    // not from the source buffer.
    work.reset_erased(static_cast<std::size_t>(span.bytes()));
    // Example: a start of 0x1100 and a length of 0x2000 give a span of 0x1000 to 0x4000 (12288
    // bytes), so the image lands at offset 0x100.
    std::memcpy(work.data() + (entry.file_startAddr - span.first), source->data(),
                entry.file_length);
    return OuterWriter(d, span, work.data()).run();
}

}  // namespace qx
