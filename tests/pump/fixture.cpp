// The measurement tests' board fixture, shared by the pump tests.
#include "../measure/measure_fixture.cpp"
