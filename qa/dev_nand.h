// The NAND flash report of the developer menu (key B): identification, probe, the four features
// and the factory bad-block map.
#pragma once

void braxzone_nand_test(void);
