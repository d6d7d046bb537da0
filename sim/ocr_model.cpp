/*
 * Turns each line end received after the power-up delay into one delayed frame, whose values are
 * read when the poll arrives, not when the frame goes out.
 */
#include "sim/ocr_model.h"

#include <cstdio>

#include "platform/memmap.h"

namespace sim {

OcrModel::OcrModel(Kernel& kernel, GpioModel& gpio, UartModel& uart, const Scenario& scenario)
    : SerialInstrument(kernel, gpio, uart, GPIO_PORTL_BASE, GPIO_PIN_2, 57600, scenario) {}

std::string OcrModel::frame() const {
    const Series* ch = scenario().instruments.ocr_channel;
    const double t = t_s();
    char line[120];
    std::snprintf(line, sizeof line, "SATFI42247      %.4f  %.4f  %.4f %.4f", ch[0].at(t),
                  ch[1].at(t), ch[2].at(t), ch[3].at(t));
    return line;
}

void OcrModel::on_power_on() {
    ready_ = false;
    last_was_cr_ = false;
    event_after(wake_delay(WAKE_NS), READY);
}

void OcrModel::on_event(int tag) {
    if (tag == READY) ready_ = true;
}

void OcrModel::on_byte(uint8_t byte) {
    const bool after_cr = last_was_cr_;
    // Updated before the ready check, so a CR lost during wake-up still swallows the LF right
    // after it.
    last_was_cr_ = byte == '\r';
    if (!ready_) return;
    if (byte == '\r' || (byte == '\n' && !after_cr)) reply_after(FRAME_NS, frame(), ' ', "\r\n");
}

} // namespace sim
