#include "pages/page_fixture.h"

// Ends the shared application once every test has run.
static ::testing::Environment* const kSharedHarness = ::testing::AddGlobalTestEnvironment(new qv::test::SharedHarness);
