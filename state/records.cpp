// The system records: loaded at boot, written back only by the operations that store them.
#include "state/records.h"

systemData sys_data;
systemSamplingData sys_samp;
sampData sampl;
qaData sys_qa;
