// Everything the firmware may call on the hardware. Firmware modules include this header (or the
// area headers) and nothing else of the platform.
#pragma once
#include "platform/memmap.h"
#include "platform/sysctl.h"
#include "platform/cpu.h"
#include "platform/vectors.h"
#include "platform/gpio.h"
#include "platform/uart.h"
#include "platform/ssi.h"
#include "platform/i2c.h"
#include "platform/adc.h"
#include "platform/pwm.h"
#include "platform/hibernate.h"
#include "platform/eeprom.h"
