// The run-time layer in one include.
#pragma once
#include "array.hpp"
#include "blocks.hpp"
#include "fields.hpp"
#include "format.hpp"
#include "modules.hpp"
#include "parallel.hpp"
#include "process.hpp"
#include "spawn.hpp"
#include "text_writer.hpp"
#include "units.hpp"
#include "view.hpp"
