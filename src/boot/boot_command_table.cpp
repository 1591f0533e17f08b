/*
 * Defines, as constant data, each row that CBootIntf::Run sends and matches: the request code and
 * frame form, the expected reply's code and length, which reply bytes are compared, and how the
 * wait times out. A short-form reply length is the 6-byte prefix, plus the reply code, plus the
 * echoed, trailer and uncompared bytes. A long-form reply length counts a 10-byte header and a
 * status byte before any echo. Changing a command's parameters therefore means changing its
 * reply_length and echo_length together. Rows with reply_length 0 expect no reply and are sent
 * blind, sends times over.
 */
#include "boot/boot_command_table.h"

namespace qx::boot_commands {

// ---- Short form: 01 E0 FC N code params; reply 04 0E N 01 E0 FC reply_code ... ----

const BootCommand kLinkCheck = {.name = "LinkCheck",
                                .code = 0x00,
                                .reply_code = 0x01,
                                .reply_length = 8,
                                .trailer = {0x00},
                                .trailer_length = 1,
                                .timeout_rule = TimeoutRule::Caller,
                                .wait = ReplyWaitKind::LinkCheck,
                                .on_mismatch = MismatchRule::KeepWaiting};

// Unlike the other link checks, the reply code (0x03) differs from the request code (0x02). The 8
// reply bytes are the 6-byte prefix, 0x03 and the trailer 0x00. A reply that does not match is
// dropped, and the wait goes on until the caller's time-out.
const BootCommand kBl2LinkCheck = {.name = "Bl2LinkCheck",
                                   .code = 0x02,
                                   .reply_code = 0x03,
                                   .reply_length = 8,
                                   .trailer = {0x00},
                                   .trailer_length = 1,
                                   .timeout_rule = TimeoutRule::Caller,
                                   .wait = ReplyWaitKind::LinkCheck,
                                   .on_mismatch = MismatchRule::KeepWaiting};

// Same wait as the other link checks: request and reply take 1.2 ms of wire time at
// 115200 baud, so a wait that reads before testing its 1 ms time-out could never see it.
const BootCommand kBtLinkCheck = {.name = "BtLinkCheck",
                                  .code = 0xAA,
                                  .reply_code = 0xAA,
                                  .reply_length = 8,
                                  .echo_length = -1,
                                  .timeout_s = 0.001,
                                  .wait = ReplyWaitKind::LinkCheck,
                                  .on_mismatch = MismatchRule::KeepWaiting};

// All 8 parameter bytes (address then value) are echoed, so the reply is 6 + 1 + 8 = 15 bytes. A
// wrong reply does not end the call early with -2; it is refused, and the call returns -1 once the
// caller's time-out passes.
const BootCommand kWriteReg = {.name = "WriteReg",
                               .code = 0x01,
                               .reply_code = 0x01,
                               .reply_length = 15,
                               .echo_length = -1,
                               .timeout_rule = TimeoutRule::Caller,
                               .on_mismatch = MismatchRule::WaitOutTimeout};

// The value follows the echoed address and is not compared.
const BootCommand kReadReg = {.name = "ReadReg",
                              .code = 0x03,
                              .reply_code = 0x03,
                              .reply_length = 15,
                              .echo_length = 4,
                              .timeout_rule = TimeoutRule::Caller,
                              .on_mismatch = MismatchRule::KeepWaiting};

// One attempt of ReadRegRetry; the method itself retries.
const BootCommand kReadRegRetry = {.name = "ReadRegRetry",
                                   .code = 0x03,
                                   .reply_code = 0x03,
                                   .reply_length = 15,
                                   .echo_length = 4,
                                   .timeout_s = 0.1};

// The 5 parameters (the little-endian baud and this row's own code 0x0F) are all echoed, so the
// reply is 6 + 1 + 5 = 12 bytes. The fixed 0.035 s counts from the send. It must also cover
// SetBaudRate's 2 ms settle and the port reconfiguration, because the reply arrives at the new
// rate.
const BootCommand kSetBaudRate = {.name = "SetBaudRate",
                                  .code = 0x0F,
                                  .reply_code = 0x0F,
                                  .reply_length = 12,
                                  .echo_length = -1,
                                  .timeout_s = 0.035};

// Also CheckCRCRef: the reference word is not echoed.
const BootCommand kCheckCRC = {.name = "CheckCRC",
                               .code = 0x10,
                               .reply_code = 0x10,
                               .reply_length = 11,
                               .timeout_rule = TimeoutRule::Caller};

// Nothing of the one-byte parameter is echoed. Only the trailer 0x00 after the reply code is
// compared, giving 6 + 1 + 1 = 8 bytes.
const BootCommand kSetCbusHighFrequency = {.name = "SetCbusHighFrequency",
                                           .code = 0x16,
                                           .reply_code = 0x16,
                                           .reply_length = 8,
                                           .trailer = {0x00},
                                           .trailer_length = 1,
                                           .timeout_s = 0.5};

// Reply: code, addr(4), n, status. The caller adds n as the run-time byte.
const BootCommand kWriteMemory = {.name = "WriteMemory",
                                  .code = 0x21,
                                  .reply_code = 0x21,
                                  .reply_length = 13,
                                  .echo_length = 4,
                                  .ignore_reply_code = true,
                                  .timeout_s = 0.5};

// The 8 parameters, the address and its CRC word, are echoed whole: 6 + 1 + 8 = 15 bytes. Its 10 s
// is the longest fixed wait among the short-form rows.
const BootCommand kJumpTo = {.name = "JumpTo",
                             .code = 0x25,
                             .reply_code = 0x25,
                             .reply_length = 15,
                             .echo_length = -1,
                             .timeout_s = 10.0};

// The one-byte setting is echoed and the trailer 0x00 follows it: 6 + 1 + 1 + 1 = 9 bytes. The
// next five DLP rows have the same shape and differ only in code and name.
const BootCommand kDlpModeSet = {.name = "DlpModeSet",
                                 .code = 0x20,
                                 .reply_code = 0x20,
                                 .reply_length = 9,
                                 .echo_length = -1,
                                 .trailer = {0x00},
                                 .trailer_length = 1,
                                 .timeout_s = 0.1};

// This row shares code 0x21 with kWriteMemory. The two differ in parameters and reply shape, so
// which one goes out depends only on the row the caller passes.
const BootCommand kDlpConnectSet = {.name = "DlpConnectSet",
                                    .code = 0x21,
                                    .reply_code = 0x21,
                                    .reply_length = 9,
                                    .echo_length = -1,
                                    .trailer = {0x00},
                                    .trailer_length = 1,
                                    .timeout_s = 0.1};

// DlpOptionSet picks this row for option 1, the next row for 2 and the one after for 3. All three
// carry the name DlpOptionSet, so the name does not tell them apart.
const BootCommand kDlpOption1 = {.name = "DlpOptionSet",
                                 .code = 0x22,
                                 .reply_code = 0x22,
                                 .reply_length = 9,
                                 .echo_length = -1,
                                 .trailer = {0x00},
                                 .trailer_length = 1,
                                 .timeout_s = 0.1};

// Option 2 of DlpOptionSet: code 0x23, otherwise identical to option 1.
const BootCommand kDlpOption2 = {.name = "DlpOptionSet",
                                 .code = 0x23,
                                 .reply_code = 0x23,
                                 .reply_length = 9,
                                 .echo_length = -1,
                                 .trailer = {0x00},
                                 .trailer_length = 1,
                                 .timeout_s = 0.1};

// Option 3 of DlpOptionSet: code 0x24, the last of the three indexes DlpOptionSet accepts.
const BootCommand kDlpOption3 = {.name = "DlpOptionSet",
                                 .code = 0x24,
                                 .reply_code = 0x24,
                                 .reply_length = 9,
                                 .echo_length = -1,
                                 .trailer = {0x00},
                                 .trailer_length = 1,
                                 .timeout_s = 0.1};

// This row has the same 9-byte reply shape as the other DLP rows. Its one-byte parameter is
// whatever code DlpEmergencyMode is given, and that byte is echoed back.
const BootCommand kDlpEmergencyMode = {.name = "DlpEmergencyMode",
                                       .code = 0xC1,
                                       .reply_code = 0xC1,
                                       .reply_length = 9,
                                       .echo_length = -1,
                                       .trailer = {0x00},
                                       .trailer_length = 1,
                                       .timeout_s = 0.1};

// With reply_length 0, no reply is awaited. The one-byte parameter is sent three times, with a 10
// ms pause after each send.
const BootCommand kReboot = {.name = "Reboot", .code = 0x0E, .sends = 3, .pause_after_send_ms = 10};

// The 4-byte magic from boot_commands.cpp is sent three times back to back, with no pause and no
// reply awaited.
const BootCommand kFirmwareBootRequest = {.name = "FirmwareBootRequest", .code = 0xFE, .sends = 3};

// QX5630: the chip's flash commands go to the external QSPI flash until the next reboot.
const BootCommand kEnterOutterFlashMode = {.name = "enter_outter_flash_mode",
                                           .code = 0xBB,
                                           .reply_code = 0xBB,
                                           .reply_length = 11,
                                           .echo_length = -1,
                                           .timeout_rule = TimeoutRule::Caller};

// ---- Long form: 01 E0 FC FF F4 L L code params; reply header 04 0E FF 01 E0 FC F4 L L code,
// then a status byte and the data ----

const BootCommand kFlashWrite = {.name = "FlashWrite",
                                 .code = 0x06,
                                 .form = FrameForm::Long,
                                 .reply_code = 0x06,
                                 .reply_length = 16,
                                 .echo_length = 4,
                                 .timeout_s = 0.5};

// The long-form reply is the 10-byte header, the status byte, then the echoed 4-byte address: 10 +
// 1 + 4 = 15 bytes. The status is not looked at, because status_must_be_zero is unset.
const BootCommand kFlashWrite4K = {.name = "FlashWrite4K",
                                   .code = 0x07,
                                   .form = FrameForm::Long,
                                   .reply_code = 0x07,
                                   .reply_length = 15,
                                   .echo_length = 4,
                                   .timeout_s = 10.0};

// The caller adds the byte count to the reply length and to the time-out's bytes.
const BootCommand kFlashRead = {.name = "FlashRead",
                                .code = 0x08,
                                .form = FrameForm::Long,
                                .reply_code = 0x08,
                                .reply_length = 15,
                                .echo_length = 4,
                                .timeout_rule = TimeoutRule::ScaledByBaud,
                                .timeout_s = 0.04,
                                .timeout_factor = 2.0,
                                .timeout_bytes = 128};

const BootCommand kFlashRead4K = {.name = "FlashRead4K",
                                  .code = 0x09,
                                  .form = FrameForm::Long,
                                  .reply_code = 0x09,
                                  .reply_length = 4111,
                                  .echo_length = 4,
                                  .timeout_rule = TimeoutRule::ScaledByBaud,
                                  .timeout_s = 0.02,
                                  .timeout_factor = 1.3,
                                  .timeout_bytes = 4223};

// Only the 10-byte header is compared. The status and the one byte after it (10 + 1 + 1 = 12) are
// received but not checked. The 20 s is the longest fixed wait in the table.
const BootCommand kFlashChipErase = {.name = "FlashChipErase",
                                     .code = 0x0A,
                                     .form = FrameForm::Long,
                                     .reply_code = 0x0A,
                                     .reply_length = 12,
                                     .timeout_s = 20.0};

// The reply is 10 + 1 + 4 bytes: the echoed 4-byte address follows the unchecked status byte.
const BootCommand kFlashErase4K = {.name = "FlashErase4K",
                                   .code = 0x0B,
                                   .form = FrameForm::Long,
                                   .reply_code = 0x0B,
                                   .reply_length = 15,
                                   .echo_length = 4,
                                   .timeout_s = 0.3};

// The reply is 13 = 10 header + 1 status + 1 echoed parameter + 1 more byte, and that last byte is
// not compared.
const BootCommand kFlashReadSR = {.name = "FlashReadSR",
                                  .code = 0x0C,
                                  .form = FrameForm::Long,
                                  .reply_code = 0x0C,
                                  .reply_length = 13,
                                  .echo_length = 1,
                                  .timeout_s = 0.1};

// The caller adds the count of value bytes (1 or 2) to the reply length.
const BootCommand kFlashWriteSR = {.name = "FlashWriteSR",
                                   .code = 0x0D,
                                   .form = FrameForm::Long,
                                   .reply_code = 0x0D,
                                   .reply_length = 12,
                                   .echo_length = -1,
                                   .timeout_s = 0.1};

// Also FlashSpiRead; the caller adds the transfer length to the reply length.
const BootCommand kFlashSpiCommand = {.name = "FlashSpiCommand",
                                      .code = 0x0E,
                                      .form = FrameForm::Long,
                                      .reply_code = 0x0E,
                                      .reply_length = 11,
                                      .length_may_be_one_less = true,
                                      .timeout_s = 0.2};

// This row has the same code 0x0E as kFlashSpiCommand but a fixed 15-byte reply (10 + 1 + 4) with
// nothing echoed, so only the header is compared. length_may_be_one_less lets the header's length
// field be one below what 15 bytes imply.
const BootCommand kFlashGetMID = {.name = "FlashGetMID",
                                  .code = 0x0E,
                                  .form = FrameForm::Long,
                                  .reply_code = 0x0E,
                                  .reply_length = 15,
                                  .length_may_be_one_less = true,
                                  .timeout_s = 0.1};

// The reply is 16 = 10 header + 1 status + 5 echoed parameter bytes, so this row implies 5 request
// parameters. Unlike the other long-form rows, the status byte must be 0 for the reply to match.
const BootCommand kFlashErase = {.name = "FlashErase",
                                 .code = 0x0F,
                                 .form = FrameForm::Long,
                                 .reply_code = 0x0F,
                                 .reply_length = 16,
                                 .echo_length = -1,
                                 .status_must_be_zero = true,
                                 .timeout_s = 0.5};

}  // namespace qx::boot_commands
