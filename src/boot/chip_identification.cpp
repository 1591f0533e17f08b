// Chip identification: which chip answers, which family serves it; then its flash
// part and the working rate.
#include "boot/chip_identification.h"

#include <array>

#include "boot/boot_intf.h"
#include "boot/chip_kind.h"
#include "chips/chipset_registry.h"
#include "controller/download.h"
#include "security/qx5630_security.h"
#include "security/user_operate_json.h"

namespace qx {

namespace {

// Probed in this order in every pass.
constexpr std::array<uint32_t, 3> kChipIdAddresses = {0x44010004, 0x00800000, 0x34010004};

enum class ChipIdSearch { Found, NotFound, BusLost };

// One pass over the identification registers.
bool probe_chip_id(CBootIntf& boot, uint32_t& chip_id) {
    for (uint32_t address : kChipIdAddresses) {
        uint32_t value = 0;
        const int result = boot.ReadRegRetry(address, value);
        // A failed read carries no value; a stale one must not be taken for the chip's.
        chip_id = result == kBootOk ? value : 0;
        if (result == kBootOk && NormaliseChipId(chip_id)) return true;
    }
    return false;
}

// Up to m_retry_count passes, each failed one followed by a reconnection. After
// the last pass the last (normalised) value stands.
ChipIdSearch search_chip_id(Download& d, const DownloadSettings& record, uint32_t& chip_id) {
    chip_id = 0;
    for (int pass = 0; pass < d.m_retry_count; ++pass) {
        CBootIntf boot(&d.m_uart);
        if (probe_chip_id(boot, chip_id)) {
            d.log(kLogFileOnly, "Got ChipId: 0x%x\n", chip_id);
            return ChipIdSearch::Found;
        }
        if (d.ReconnectAndGetBus(d.m_getbus_timeout, record, true) != 1) {
            return ChipIdSearch::BusLost;
        }
        if (pass == d.m_retry_count - 1) d.log(kLogWarning, "GetChipId fail!");
    }
    return ChipIdSearch::NotFound;
}

bool has_entry_at(const DownloadSettings& record, uint32_t address) {
    for (const FileEntry& entry : record.file_list) {
        if (entry.file_startAddr == address) return true;
    }
    return false;
}

ChipKind kind_of(const DownloadSettings& record, uint32_t chip_id) {
    if (const auto kind = chip_kind_of(chip_id)) return *kind;
    return has_entry_at(record, kQx5410ImageAddress) ? SOC_QX5410 : SOC_QX5410N;
}

// The new family replaces the previous one; kinds without a family leave none.
void create_family(Download& d) {
    d.m_chipset.reset();
    const ChipFamily* family = find_chip_family(d.m_chip_kind);
    if (!family) return;
    d.m_chipset = ChipsetPtr(family->create(&d));
    d.m_chipset->m_retry_count = d.m_retry_count;
    set_current_chipset(d.m_chipset.get());
    d.log(kLogInfo, "%s", family->message);
}

}  // namespace

int identify_chip(Download& d, const DownloadSettings& record) {
    if (d.m_all_chip != 0) {
        d.m_chip_kind = SOC_GENERIC;
    } else {
        uint32_t chip_id = 0;
        if (search_chip_id(d, record, chip_id) == ChipIdSearch::BusLost) return 0;
        d.m_chip_kind = kind_of(record, chip_id);
    }
    create_family(d);
    return 1;
}

int Download::get_chip_info(const DownloadSettings& record) {
    if (identify_chip(*this, record) != 1) return 0;
    if (identify_flash(*this, record) != 1) return 0;
    if (load_user_operate_json(*this, record) != 1) return 0;
    // Keeps the bytes after each unaligned file end; reads and the generic family need none.
    if (m_operation != kOperationRead && m_chip_kind != SOC_GENERIC && !PreReadTailSectors(*this))
        return 0;
    // QXAESRDM mode, the AES-key lock, and images in the protected region to BL2.
    if (CheckRdmMode(*this) != 1) return 0;
    if (!m_chipset) {
        log(kLogWarning, "chipset is null");
        return 0;
    }
    return SwitchToWorkingBaud(record) == 1 ? 1 : 0;
}

}  // namespace qx
