#pragma once

namespace velt_studio_kit {}
