// The bus scan of the developer and test menus: every address that answers on I2C0, with the
// device the Dralo3 board has there.
#pragma once

// Prints the answering addresses: 1 done, 0 the bus never became idle.
int i2c0_busScan(void);
inline int i2c0_probe(void) {
    return i2c0_busScan();
}
