-- Headless Ardour on the dummy back end, the plug-in's voices picked from Ardour's own preset
-- list (load_preset, the call its preset menu makes): every pick returns and leaves every
-- parameter reading as the voice; a voice with the Pitch module on changes the latency
-- Ardour compensates while the session runs; a fresh instance whose values were edited takes
-- the first voice again when it is picked. Two snapshots follow for the export check: the
-- Pitch voice as picked (its Pitch mix at 0, where the module is its plain delay) and the
-- same with Pitch off.
io.stdout:setvbuf("no")

local function fail(text)
  print("TESSARYNTH-PRESETS FAIL " .. text)
  os.exit(1)
end

local function wait_until(seconds, ready)
  for _ = 1, math.floor(seconds * 20) do
    if ready() then return true end
    ARDOUR.LuaAPI.usleep(50000)
  end
  return ready()
end

local function read_lines(path)
  local f = io.open(path, "r") or fail("cannot read " .. path)
  local lines = {}
  for line in f:lines() do lines[#lines + 1] = line end
  f:close()
  return lines
end

local values_dir = os.getenv("TESSARYNTH_VOICE_VALUES") or fail("no voice values")
local names = read_lines(values_dir .. "/names.txt")
if #names ~= 28 then fail("expected 28 factory voice names, got " .. #names) end
local expected = {}
for index = 1, #names do
  expected[index] = {}
  for _, line in ipairs(read_lines(values_dir .. "/" .. (index - 1) .. ".txt")) do
    local id, value = line:match("^(%d+) (%S+)$")
    expected[index][tonumber(id)] = tonumber(value)
  end
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Impulses")
local s = create_session(os.getenv("TESSARYNTH_SESSION_DIR") or fail("no session folder"), "presets", 48000)
if not s then fail("no session") end
local function new_track(name)
  return s:new_audio_track(1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
end
local track = new_track("voice")

-- The take for the exports, recorded before the plug-in is on the track.
local function count_takes()
  local n = 0
  for _ in track:playlist():region_list():iter() do n = n + 1 end
  return n
end
for attempt = 1, 3 do
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  s:maybe_enable_record(false)
  local start = s:transport_sample()
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(1500000)
  wait_until(20, function() return s:transport_sample() - start >= 96000 end)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until(20, function() return not s:transport_rolling() end)
  wait_until(20, function() return count_takes() >= 1 end)
  s:disable_record(false, false)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  if count_takes() >= 1 then break end
  print("attempt " .. attempt .. " recorded no take")
end
if count_takes() < 1 then fail("no take was recorded") end

local function insert(on)
  local plugin = ARDOUR.LuaAPI.new_plugin(s, "Tessarynth", ARDOUR.PluginType.VST3, "")
  if plugin:isnil() then fail("the plug-in could not be created") end
  if on:add_processor_by_index(plugin, 0, nil, true) ~= 0 then fail("the plug-in could not be inserted") end
  plugin:activate()
  return plugin, plugin:to_insert():plugin(0)
end
local plugin, pi = insert(track)

local function find(prefix, suffix)
  for id = 0, pi:parameter_count() - 1 do
    local label = pi:parameter_label(id)
    if label:find("^" .. prefix) and label:find(suffix .. "$") then return id end
  end
  fail("no " .. prefix .. " " .. suffix)
end
local pitch, mix = find("Pitch", "Enabled"), find("Pitch", "Mix")

local function reads_as(p, index)
  for id = 0, 224 do
    local got, want = ARDOUR.LuaAPI.get_processor_param(p, id, true), expected[index][id]
    if got == nil or want == nil or math.abs(got - want) > 1e-4 * math.max(1, math.abs(want)) then return false, id end
  end
  return true
end
local function pick(p, info, index)
  print("TESSARYNTH-PRESETS picking " .. names[index])
  local r = info:preset_by_label(names[index]) or fail("\"" .. names[index] .. "\" is not in Ardour's preset list")
  if not info:load_preset(r) then fail("Ardour could not load \"" .. names[index] .. "\"") end
  if not wait_until(10, function() return (reads_as(p, index)) end) then
    local _, id = reads_as(p, index)
    fail(string.format("after picking \"%s\" parameter %d (%s) reads %s, the voice has %s", names[index], id,
                       info:parameter_label(id), tostring(ARDOUR.LuaAPI.get_processor_param(p, id, true)),
                       tostring(expected[index][id])))
  end
end

-- A voice with the Pitch module on: Ardour compensates its latency while the session runs.
local pitched = nil
for index = 1, #names do
  if expected[index][pitch] >= 0.5 then pitched = pitched or index end
end
if not pitched then fail("no factory voice has the Pitch module on") end
if track:signal_latency() ~= 0 then fail("the fresh track reports a latency of " .. track:signal_latency()) end
pick(plugin, pi, pitched)
if not wait_until(10, function() return track:signal_latency() > 0 end) then
  fail("Ardour still compensates no latency after \"" .. names[pitched] .. "\" was picked")
end
print("TESSARYNTH-PRESETS latency " .. track:signal_latency() .. " after " .. names[pitched])

-- The two snapshots for the exports (the impulses are a pulse train the corrector would
-- retune: at mix 0 the module is its plain delay).
ARDOUR.LuaAPI.set_processor_param(plugin, mix, 0.0)
wait_until(10, function() return ARDOUR.LuaAPI.get_processor_param(plugin, mix, true) < 0.01 end)
local function roll()
  local start = s:transport_sample()
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_until(20, function() return s:transport_sample() - start >= 12000 end)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until(20, function() return not s:transport_rolling() end)
end
local function save(snapshot)
  roll()
  s:save_state(snapshot, false, false, false, false, false)
end
save("pitch-on")
ARDOUR.LuaAPI.set_processor_param(plugin, pitch, 0.0)
if not wait_until(10, function() return ARDOUR.LuaAPI.get_processor_param(plugin, pitch, true) < 0.5 end) then
  fail("Pitch did not switch off")
end
save("pitch-off")

-- Every factory voice, in the list's order: each pick returns (a pick that hangs is ended by
-- the caller's deadline) and leaves the voice's values.
for index = 1, #names do pick(plugin, pi, index) end
print("TESSARYNTH-PRESETS every voice picked")

-- A fresh instance whose values were edited: the first voice, picked, is loaded although the
-- program parameter already reads it.
local second = new_track("second")
local fresh, fresh_info = insert(second)
-- Its values read once, as Ardour's window does while it shows them: Ardour hands a value
-- it set to the plug-in's controller only when it reads it back.
reads_as(fresh, 1)
ARDOUR.LuaAPI.set_processor_param(fresh, pitch, 1.0)
if not wait_until(10, function() return ARDOUR.LuaAPI.get_processor_param(fresh, pitch, true) >= 0.5 end) then
  fail("Pitch did not switch on in the fresh instance")
end
-- Some cycles, so the edit has reached the processor of the new track as it has in a
-- session in use.
roll()
pick(fresh, fresh_info, 1)
print("TESSARYNTH-PRESETS first voice picked over edits")

print("TESSARYNTH-PRESETS SESSION OK")
close_session()
os.exit(0)
