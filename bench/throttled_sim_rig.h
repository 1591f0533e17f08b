#pragma once
// A controller linked to the in-process simulated chip (a 4 MiB unprotected part)
// with wire-time throttling, at the working rate, on a virtual clock: what the
// engine benchmarks measure against.
#include <cstdio>
#include <memory>

#include "boot/boot_intf.h"
#include "chip_model.h"
#include "controller/download.h"
#include "memory_serial_backend.h"
#include "virtual_clock.h"

struct ThrottledSimRig {
    explicit ThrottledSimRig(int baud) : chip(make_config()) {
        d.m_uart.SetBackend(std::make_unique<qx::sim::MemorySerialBackend>(chip, clock, 1));
        d.m_port = 1;
        d.m_stop = 0;
        d.m_baudrate = baud;
        d.m_flash_mid = chip.flash().row().mid;
        d.m_flash_info = qx::Download::FindFlash(d.m_flash_mid);
    }

    // Connects and switches to the working rate; false (reported) when that fails.
    bool link() {
        if (!d.allocate_work_buffers() || d.connect(1, 115200) != 1) {
            std::fprintf(stderr, "set-up failed\n");
            return false;
        }
        qx::CBootIntf boot(&d.m_uart);
        if (boot.SetBaudRate(d.EffectiveBaud(0), d.m_fast_link) != qx::kBootOk) {
            std::fprintf(stderr, "baud switch failed\n");
            return false;
        }
        return true;
    }

    static qx::sim::ChipConfig make_config() {
        qx::sim::ChipConfig config;
        config.kind = "QX5410N";
        config.mid = 0x1640C8;  // 4 MiB part
        config.start_protected = false;
        config.throttle = true;
        return config;
    }

    qx::sim::VirtualClock clock;
    qx::platform::ScopedClock guard{clock};
    qx::sim::ChipModel chip;
    qx::Download d;
};
