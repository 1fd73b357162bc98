#pragma once
// The server schema's steps: step i (from 0) takes the schema from version i to i + 1. Each
// runs in the transaction of InitWorkshop, as the schema's owner. The grants and policies
// (kGrants) are given again after every init, so an init also mends them.
#include <vector>

const std::vector<const char*>& WorkshopSchemaSteps();
extern const char kWorkshopGrants[];
