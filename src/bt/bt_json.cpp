/*
 * Parses the Bluetooth JSON configuration texts into their records. Each parse_*_config starts
 * from a default record, lets parse_section parse the text and pass a FieldReader for the named
 * top-level object to a lambda that reads each field, and moves the record out only when nothing
 * was refused. All readers made from one root share a single failure flag, so the first refused
 * value anywhere is logged and reading carries on silently. The read_*_config functions load a
 * whole file and hand its bytes to the matching parser; the hex helpers wrap value_parsing.
 */
#include "bt/bt_json.h"

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "app/json_syntax_error.h"
#include "app/log.h"
#include "app/value_parsing.h"
#include "platform/files.h"

namespace qx {

namespace {

using rapidjson::Value;

// An empty text reads 0.
bool decimal_text_number(std::string_view text, uint32_t& out) {
    // Overflow is checked after every digit, so "4294967296" fails on its last digit; any sign or
    // space fails at once.
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// Reads the fields of one JSON object (absent objects read as all defaults). The first
// refused value is logged; later ones are not, and ok() stays false.
class FieldReader {
public:
    // Nested readers get the same `failed` pointer, so a refusal in a child also makes its parent
    // and the root report not ok.
    FieldReader(const Value* object, std::string path, std::shared_ptr<bool> failed)
        : object_(object), path_(std::move(path)), failed_(std::move(failed)) {}

    bool ok() const { return !*failed_; }

    // A missing member gives a reader with no object, whose fields all keep their defaults; a
    // member that is not an object is refused and then read the same way. The path grows for
    // messages, e.g. "\"BLE\".\"BT\"".
    FieldReader child(const char* key) {
        const Value* value = find(key);
        if (value && !value->IsObject()) {
            refuse(key, "is not an object");
            value = nullptr;
        }
        return FieldReader(value, where(key), failed_);
    }

    bool has(const char* key) const { return find(key) != nullptr; }

    // An absent key leaves `out` as it was; a non-boolean is refused and also leaves it.
    void flag(const char* key, bool& out) {
        const Value* value = find(key);
        if (!value) return;
        if (!value->IsBool()) return refuse(key, "is not true or false");
        out = value->GetBool();
    }

    template <typename Unsigned>
    void number(const char* key, Unsigned& out) {
        const Value* value = find(key);
        if (!value) return;
        // Any integer is accepted, and the narrowing can wrap: 300 read into a uint8_t gives 44,
        // and -1 gives 255.
        if (!value->IsInt64() && !value->IsUint64()) return refuse(key, "is not an integer");
        // The low bytes of the value count.
        const uint64_t bits =
            value->IsUint64() ? value->GetUint64() : static_cast<uint64_t>(value->GetInt64());
        out = static_cast<Unsigned>(bits);
    }

    void text(const char* key, std::string& out, std::size_t max_bytes) {
        const Value* value = find(key);
        if (!value) return;
        if (!value->IsString()) return refuse(key, "is not a text");
        // The limit is in bytes as rapidjson counts them, so multi-byte UTF-8 characters count
        // several times; a text that is too long leaves `out` unchanged.
        if (value->GetStringLength() > max_bytes) {
            return refuse(key, ("is longer than " + std::to_string(max_bytes) + " bytes").c_str());
        }
        out.assign(value->GetString(), value->GetStringLength());
    }

    // An empty text keeps the default.
    template <typename Unsigned>
    void hex_number(const char* key, Unsigned& out, std::size_t max_digits) {
        // The text is read with no length limit, so only the digit count restricts it; a value
        // that is not a text is refused by text().
        std::string digits;
        text(key, digits, std::string::npos);
        if (digits.empty()) return;
        uint64_t value = 0;
        if (!hex_text_number(digits, max_digits, value)) {
            return refuse(key, ("is not a hexadecimal number of at most " +
                                std::to_string(max_digits) + " digits")
                                   .c_str());
        }
        out = static_cast<Unsigned>(value);
    }

    // A Bluetooth address: exactly 12 hexadecimal digits (an empty text keeps the default).
    void bt_address(const char* key, uint64_t& out) {
        std::string digits;
        text(key, digits, std::string::npos);
        if (digits.empty()) return;
        if (!bt_address_text(digits, out)) refuse(key, "is not 12 hexadecimal digits");
    }

    void hex_bytes(const char* key, std::vector<uint8_t>& out, std::size_t max_bytes) {
        std::string digits;
        // Unlike hex_number, an absent or empty text still goes through hex_text_bytes, and `out`
        // is replaced by whatever that yields.
        text(key, digits, std::string::npos);
        std::vector<uint8_t> bytes;
        if (!hex_text_bytes(digits, bytes)) {
            return refuse(key, "is not hexadecimal bytes (two digits each)");
        }
        if (bytes.size() > max_bytes) {
            return refuse(key, ("holds more than " + std::to_string(max_bytes) + " bytes").c_str());
        }
        out = std::move(bytes);
    }

    void uuid(const char* key, Uuid& out) {
        std::vector<uint8_t> bytes;
        // hex_bytes has already refused more than 16 bytes, so only an exact 16 is copied.
        hex_bytes(key, bytes, kUuidBytes);
        // A shorter UUID leaves the field zero.
        if (bytes.size() == kUuidBytes) std::copy(bytes.begin(), bytes.end(), out.begin());
    }

    // An enabled item needs its value; an enabled record its flash address (writing it at
    // 0 would hit the boot image).
    void require(const char* key, bool needed) {
        // Only presence is checked: a key present with an empty text counts as given.
        if (needed && !has(key)) refuse(key, "is missing");
    }

    // A refused value never writes its field, and only the first refusal is logged.
    void refuse(const char* key, const char* problem) {
        if (*failed_) return;
        *failed_ = true;
        log(kLogWarning, "Json file error: %s %s\n", where(key).c_str(), problem);
    }

private:
    const Value* find(const char* key) const {
        if (!object_) return nullptr;
        const auto it = object_->FindMember(key);
        return it == object_->MemberEnd() ? nullptr : &it->value;
    }

    // Quotes the key and joins it to the object path, e.g. "\"BLE\".\"BT\".\"name\"".
    std::string where(const char* key) const {
        return (path_.empty() ? "" : path_ + ".") + "\"" + key + "\"";
    }

    const Value* object_;
    std::string path_;
    std::shared_ptr<bool> failed_;
};

// Parses `text` and hands the reader of its top-level object `name` to `fill`.
template <typename Fill>
bool parse_section(std::string_view text, const char* name, Fill fill) {
    // A missing top-level section is not an error: the lambda reads all defaults from a reader
    // with no object and the parse succeeds.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) {
        report_json_syntax_error(text, doc);
        return false;
    }
    if (!doc.IsObject()) {
        log(kLogWarning, "Json file error: the file holds no JSON object\n");
        return false;
    }
    FieldReader root(&doc, "", std::make_shared<bool>(false));
    FieldReader section = root.child(name);
    // At this point only child() can have set the flag, namely when the section exists but is not
    // an object.
    if (!root.ok()) return false;
    fill(section);
    return section.ok();
}

template <typename Config, typename Parse>
bool read_config_file(const std::string& path, Config& out, Parse parse) {
    std::vector<uint8_t> bytes;
    if (!platform::read_whole_file(path, bytes)) {
        log(kLogWarning, "Json file error: cannot read %s\n", path.c_str());
        return false;
    }
    // The bytes are viewed as text without a copy, and the length is passed on, so the text need
    // not end in a zero.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

}  // namespace

bool hex_text_bytes(std::string_view text, std::vector<uint8_t>& out) {
    return parse_hex_bytes(text, out);
}

bool hex_text_number(std::string_view text, std::size_t max_digits, uint64_t& out) {
    return parse_hex_number(text, max_digits, out);
}

bool bt_address_text(std::string_view text, uint64_t& out) {
    // The 12-digit length is checked without the prefix, so "0x" followed by 12 digits is
    // accepted, while hex_text_number receives the full text.
    return without_hex_prefix(text).size() == kBtAddressDigits &&
           hex_text_number(text, kBtAddressDigits, out);
}

bool parse_ble_config(std::string_view text, BleConfig& out) {
    BleConfig config;
    const bool ok = parse_section(text, "BLE", [&](FieldReader& ble) {
        ble.flag("enable", config.enable);
        ble.hex_number("basic address", config.basic_address, 8);
        // "enable" is read first, so the flag from the file decides whether the basic address must
        // be present.
        ble.require("basic address", config.enable);
        FieldReader bt = ble.child("BT");
        bt.text("name", config.bt_name, kBtNameMax);
        bt.bt_address("address", config.bt_address);
        bt.bt_address("end address", config.bt_end_address);
        bt.flag("roll", config.bt_roll);
        bt.text("pair pin", config.bt_pair_pin, kBtPinMax);
        bt.number("pair mode", config.bt_pair_mode);
        FieldReader le = ble.child("LE");
        le.text("name", config.le_name, kLeNameMax);
        le.text("pair pin", config.le_pair_pin, kBtPinMax);
        le.number("pair mode", config.le_pair_mode);
        le.flag("address same as bt", config.le_address_same_as_bt);
        FieldReader function = ble.child("function");
        function.uuid("service uuid", config.service_uuid);
        function.uuid("notify uuid", config.notify_uuid);
        function.uuid("write uuid", config.write_uuid);
        function.flag("buck", config.buck);
        function.number("advertising interval", config.advertising_interval);
        function.number("digital voltage", config.digital_voltage);
        function.number("analog voltage", config.analog_voltage);
        function.number("rf power", config.rf_power);
        function.number("frequency offset", config.frequency_offset);
    });
    if (ok) out = std::move(config);
    return ok;
}

bool parse_mesh_config(std::string_view text, MeshConfig& out) {
    MeshConfig config;
    const bool ok = parse_section(text, "MESH", [&](FieldReader& mesh) {
        mesh.number("enable", config.enable);
        // An out-of-range variant is refused but reading goes on; the record is still not
        // returned.
        if (config.enable > 3) mesh.refuse("enable", "is not a record variant 0 to 3");
        mesh.hex_number("basic address", config.basic_address, 8);
        mesh.require("basic address", config.enable != 0);
        FieldReader mac = mesh.child("mac");
        mac.hex_bytes("value", config.mac, kMeshMacBytes);
        mac.flag("reverse", config.mac_reverse);
        mac.flag("roll", config.mac_roll);
        FieldReader pid = mesh.child("pid");
        pid.text("value", config.pid, std::string::npos);
        pid.flag("hex", config.pid_hex);
        pid.flag("reverse", config.pid_reverse);
        // pid_hex picks one conversion; with pid_hex false an absent pid reads as decimal 0, since
        // an empty text gives 0.
        if (config.pid_hex && !hex_text_bytes(config.pid, config.pid_bytes)) {
            pid.refuse("value", "is not hexadecimal bytes (two digits each)");
        }
        if (!config.pid_hex && !decimal_text_number(config.pid, config.pid_decimal)) {
            pid.refuse("value", "is not a decimal number of 32 bits");
        }
        FieldReader secret = mesh.child("secret key");
        secret.hex_bytes("value", config.secret, kMeshSecretBytes);
        secret.flag("reverse", config.secret_reverse);
        mesh.child("cid").hex_bytes("value", config.cid, kMeshCidBytes);
        FieldReader name = mesh.child("name");
        name.text("value", config.name, kMeshNameMax);
        name.flag("enable", config.name_enable);
    });
    if (ok) out = std::move(config);
    return ok;
}

bool parse_custom_info_config(std::string_view text, CustomInfoConfig& out) {
    CustomInfoConfig config;
    const bool ok = parse_section(text, "Custom Info", [&](FieldReader& custom) {
        custom.number("enable", config.enable);
        // Entries "info0" or "info1" onwards, up to the first missing index.
        int index = custom.has("info0") ? 0 : 1;
        for (std::string key = "info" + std::to_string(index); custom.has(key.c_str());
             key = "info" + std::to_string(++index)) {
            FieldReader info = custom.child(key.c_str());
            CustomInfoEntry entry;
            info.hex_number("basic address", entry.basic_address, 8);
            // config.enable has already been read, so every entry must give its basic address when
            // it is non-zero.
            info.require("basic address", config.enable != 0);
            info.hex_bytes("value", entry.value, kInfoRecordMax);
            info.flag("reverse", entry.reverse);
            info.flag("roll", entry.roll);
            config.entries.push_back(std::move(entry));
        }
    });
    if (ok) out = std::move(config);
    return ok;
}

bool parse_crc_config(std::string_view text, CrcConfig& out) {
    CrcConfig config;
    const bool ok = parse_section(text, "CRC32", [&](FieldReader& crc) {
        crc.flag("enable", config.enable);
        crc.hex_number("basic address", config.basic_address, 8);
        crc.require("basic address", config.enable);
    });
    if (ok) out = config;
    return ok;
}

bool parse_classic_bt_config(std::string_view text, ClassicBtConfig& out) {
    ClassicBtConfig config;
    const bool ok = parse_section(text, "CLASSIC_BT", [&](FieldReader& classic) {
        FieldReader name = classic.child("name");
        name.flag("enable", config.name_enable);
        name.text("value", config.name, kBtNameMax);
        name.require("value", config.name_enable);
        FieldReader address = classic.child("address");
        address.flag("enable", config.address_enable);
        address.bt_address("value", config.address);
        address.require("value", config.address_enable);
        address.flag("roll", config.address_roll);
        // The step is a 32-bit field, so larger JSON integers wrap.
        address.number("step", config.address_step);
        FieldReader efuse = classic.child("efuse");
        efuse.flag("enable", config.efuse_enable);
        efuse.text("file", config.efuse_file, std::string::npos);
        efuse.require("file", config.efuse_enable);
    });
    if (ok) out = std::move(config);
    return ok;
}

// Each reader only loads the file; parsing and validation are the same as with the matching
// parse_*_config.
bool read_ble_config(const std::string& path, BleConfig& out) {
    return read_config_file(path, out, parse_ble_config);
}
bool read_mesh_config(const std::string& path, MeshConfig& out) {
    return read_config_file(path, out, parse_mesh_config);
}
bool read_custom_info_config(const std::string& path, CustomInfoConfig& out) {
    return read_config_file(path, out, parse_custom_info_config);
}
bool read_crc_config(const std::string& path, CrcConfig& out) {
    return read_config_file(path, out, parse_crc_config);
}
bool read_classic_bt_config(const std::string& path, ClassicBtConfig& out) {
    return read_config_file(path, out, parse_classic_bt_config);
}

}  // namespace qx
