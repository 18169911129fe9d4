-- Headless Ardour session on the dummy back end: a take recorded from the back end's sine
-- input, Tessarynth on its track, a few seconds of processing and one parameter read back
-- through the host; then the factory voices as the plug-in's programs, "Vintage Telephone"
-- selected by program change and every parameter compared with the voice, "Vocal Space"
-- switched on and "Radio FX" off. The session is saved, with every value as the host reads
-- it, for the reopen and the export that follow.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-INTEROP")
local fail, wait_until, read_lines = c.fail, c.wait_until, c.read_lines

local names = read_lines(os.getenv("TESSARYNTH_FACTORY_NAMES") or fail("no factory names"))
local expected = c.read_values(os.getenv("TESSARYNTH_EXPECTED_VALUES") or fail("no expected values"))
if #names ~= 28 then fail("expected 28 factory voice names, got " .. #names) end

local s = c.session("Sine Wave", "interop")

local found = false
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "Tessarynth" and p.type == ARDOUR.PluginType.VST3 then found = true end
end
if not found then fail("Tessarynth is not in the plug-in list") end

local track = c.new_track("voice")
-- A take to export: the dummy back end's sine, recorded on the track.
c.record_take(track, 48000)
print("recorded samples: " .. tostring(s:current_end_sample() - s:current_start_sample()))

local plugin, pi = c.insert(track)

-- A parameter set through the host reaches the plug-in with the next cycles.
ARDOUR.LuaAPI.set_processor_param(plugin, 0, 1.0)

-- Roll the transport on the dummy engine: the track runs its processors, ours included.
local start = s:transport_sample()
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(2000000)
wait_until(20, function() return s:transport_sample() - start >= 48000 end)
local rolled = s:transport_sample() - start
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)
print("processed samples: " .. tostring(rolled))
if rolled <= 0 then fail("the engine processed nothing") end

local value = ARDOUR.LuaAPI.get_processor_param(plugin, 0, true)
if value == nil or value < 0.5 then fail("parameter 0 did not read back as set: " .. tostring(value)) end
print("parameter 0 = " .. tostring(value))
print("plug-in: " .. pi:name() .. ", parameters: " .. tostring(pi:parameter_count()))
-- The program-change parameter is the host's, not a control of its own.
if pi:parameter_count() ~= 225 then fail("expected 225 parameters") end

-- The factory voices are the plug-in's programs, in their order.
for index, name in ipairs(names) do
  local r = pi:preset_by_label(name)
  if not r then fail("program \"" .. name .. "\" is not listed") end
  if r.user then fail("program \"" .. name .. "\" is listed as a user preset") end
  local number = tonumber(r.uri:match("(%d+)$"))
  if number ~= index - 1 then fail("program \"" .. name .. "\" is listed as " .. r.uri) end
end
print("programs: " .. #names .. " factory voices listed")

-- "Vintage Telephone" by program change: every parameter then reads back as that voice.
local before = {}
for id = 0, 224 do before[id] = ARDOUR.LuaAPI.get_processor_param(plugin, id, true) end
local telephone = pi:preset_by_label("Vintage Telephone")
if not pi:load_preset(telephone) then fail("the program \"Vintage Telephone\" could not be selected") end
local function reads_as_voice(id)
  local got = ARDOUR.LuaAPI.get_processor_param(plugin, id, true)
  local want = expected[id]
  return got ~= nil and want ~= nil and math.abs(got - want) <= 1e-4 * math.max(1, math.abs(want))
end
wait_until(10, function()
  for id = 0, 224 do
    if not reads_as_voice(id) then return false end
  end
  return true
end)
local moved = 0
for id = 0, 224 do
  local got = ARDOUR.LuaAPI.get_processor_param(plugin, id, true)
  local want = expected[id] or fail("no expected value for parameter " .. id)
  if got == nil or math.abs(got - want) > 1e-4 * math.max(1, math.abs(want)) then
    fail(string.format("after the program change parameter %d (%s) reads %s, the voice has %s", id,
                       pi:parameter_label(id), tostring(got), tostring(want)))
  end
  if math.abs(got - before[id]) > 1e-6 * math.max(1, math.abs(want)) then moved = moved + 1 end
end
if moved == 0 then fail("the program change moved no parameter") end
print("program change: Vintage Telephone, " .. moved .. " parameters moved, all 225 equal to the voice")

-- "Vocal Space" on for the export.
local space = nil
for id = 0, pi:parameter_count() - 1 do
  local label = pi:parameter_label(id)
  if label:find("^Vocal Space") and label:find("Enabled$") then space = id end
end
if not space then fail("no Vocal Space switch") end
ARDOUR.LuaAPI.set_processor_param(plugin, space, 1.0)
wait_until(10, function() return ARDOUR.LuaAPI.get_processor_param(plugin, space, true) >= 0.5 end)
if ARDOUR.LuaAPI.get_processor_param(plugin, space, true) < 0.5 then fail("Vocal Space did not switch on") end

-- Radio FX off after the program change, as a user does: the reopened session must keep it
-- off and read back every value saved here (Ardour selects the remembered program again
-- before it restores the state).
local radio = nil
for id = 0, pi:parameter_count() - 1 do
  local label = pi:parameter_label(id)
  if label:find("^Radio FX") and label:find("Enabled$") then radio = id end
end
if not radio then fail("no Radio FX switch") end
if ARDOUR.LuaAPI.get_processor_param(plugin, radio, true) < 0.5 then fail("Vintage Telephone has Radio FX off") end
ARDOUR.LuaAPI.set_processor_param(plugin, radio, 0.0)
wait_until(10, function() return ARDOUR.LuaAPI.get_processor_param(plugin, radio, true) < 0.5 end)
if ARDOUR.LuaAPI.get_processor_param(plugin, radio, true) >= 0.5 then fail("Radio FX did not switch off") end
-- Some audio through the plug-in before the save, as in a session in use.
start = s:transport_sample()
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
wait_until(20, function() return s:transport_sample() - start >= 24000 end)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until(20, function() return not s:transport_rolling() end)
local saved = io.open(os.getenv("TESSARYNTH_SAVED_VALUES") or fail("no file for the saved values"), "w")
for id = 0, 224 do
  saved:write(string.format("%d %.9g\n", id, ARDOUR.LuaAPI.get_processor_param(plugin, id, true)))
end
saved:close()
print("saved with Radio FX off (parameter " .. radio .. ")")

print("TESSARYNTH-INTEROP OK")
s:save_state("", false, false, false, false, false)
close_session()
os.exit(0)
