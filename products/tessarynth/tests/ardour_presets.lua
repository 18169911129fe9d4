-- Headless Ardour on the dummy back end, the plug-in's voices picked from Ardour's own preset
-- list (load_preset, the call its preset menu makes): every pick returns and leaves every
-- parameter reading as the voice; a voice with the Pitch module on changes the latency
-- Ardour compensates while the session runs; the voice the instance holds, picked again
-- after edits while the transport rolls with lanes in Write, loads and leaves Ardour
-- running; a fresh instance whose values were edited takes the first voice again when it is
-- picked. Two snapshots follow for the export check: the
-- Pitch voice as picked (its Pitch mix at 0, where the module is its plain delay) and the
-- same with Pitch off. Shared set-up: ardour_common.lua.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-PRESETS")
local fail, wait_until = c.fail, c.wait_until

local values_dir = os.getenv("TESSARYNTH_VOICE_VALUES") or fail("no voice values")
local names = c.read_lines(values_dir .. "/names.txt")
if #names ~= 28 then fail("expected 28 factory voice names, got " .. #names) end
local expected = {}
for index = 1, #names do expected[index] = c.read_values(values_dir .. "/" .. (index - 1) .. ".txt") end

local s = c.session("Impulses", "presets")
local track = c.new_track("voice")
-- The take for the exports, recorded before the plug-in is on the track.
c.record_take(track, 96000)
-- The take as the session places it, without the plug-in: the exports' reference.
c.save("dry")
local plugin, pi = c.insert(track)
local pitch, mix = c.find(pi, "Pitch", "Enabled"), c.find(pi, "Pitch", "Mix")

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
  local function holds(when)
    if wait_until(10, function() return (reads_as(p, index)) end) then return end
    local _, id = reads_as(p, index)
    fail(string.format("%s picking \"%s\" parameter %d (%s) reads %s, the voice has %s", when, names[index], id,
                       info:parameter_label(id), tostring(ARDOUR.LuaAPI.get_processor_param(p, id, true)),
                       tostring(expected[index][id])))
  end
  holds("after")
  -- A person picks the next voice after the session ran on: Ardour hands the values it queued
  -- for the plug-in only to a cycle, and many picks with no cycle between them may bring an
  -- older voice's value back later. Two cycles, so one ran whole after the pick, and the
  -- values must still be the voice's.
  for _ = 1, 2 do
    local cycle = AudioEngine:processed_samples()
    if not wait_until(10, function() return AudioEngine:processed_samples() > cycle end) then
      fail("Ardour's engine ran no cycle for 10 s after picking \"" .. names[index] .. "\"")
    end
  end
  holds("a cycle after")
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

-- The snapshots for the exports (the impulses are a pulse train the corrector would
-- retune: at mix 0 the module is its plain delay): the Pitch voice, and the same with Pitch
-- off, which a session reopened picks before it restores the state (so the voice's delay was
-- reported and must be held).
c.set(plugin, mix, 0.0, "Pitch mix")
c.save("pitch-on")
c.set(plugin, pitch, 0.0, "Pitch")
c.save("pitch-off")

-- Every factory voice, in the list's order: each pick returns (a pick that hangs is ended by
-- the caller's deadline) and leaves the voice's values.
for index = 1, #names do pick(plugin, pi, index) end
print("TESSARYNTH-PRESETS every voice picked")

-- A preset the user saved in Ardour (a .vstpreset of the plug-in's state), loaded from the
-- same list over another voice: the load returns and leaves the saved values. Cycles run
-- between the picks, as in a session in use: Ardour hands the values it queued for the
-- plug-in only to a cycle, and a queue left from many picks while nothing ran may bring an
-- older voice's value back to it later.
c.roll(12000)
pick(plugin, pi, pitched)
local saved = {}
for id = 0, 224 do saved[id] = ARDOUR.LuaAPI.get_processor_param(plugin, id, true) end
local mine = pi:save_preset("Mine")
if not mine or mine.uri == "" then fail("Ardour could not save a preset") end
pick(plugin, pi, pitched == 1 and 2 or 1)
c.roll(12000)
print("TESSARYNTH-PRESETS picking the user preset")
if not pi:load_preset(pi:preset_by_label("Mine") or fail("\"Mine\" is not in Ardour's preset list")) then
  fail("Ardour could not load the user preset")
end
local function reads_saved()
  for id = 0, 224 do
    local got = ARDOUR.LuaAPI.get_processor_param(plugin, id, true)
    if got == nil or math.abs(got - saved[id]) > 1e-4 * math.max(1, math.abs(saved[id])) then return false, id end
  end
  return true
end
if not wait_until(10, function() return (reads_saved()) end) then
  local _, id = reads_saved()
  fail(string.format("after loading the user preset parameter %d (%s) reads %s, the preset has %s", id,
                     pi:parameter_label(id), tostring(ARDOUR.LuaAPI.get_processor_param(plugin, id, true)),
                     tostring(saved[id])))
end
print("TESSARYNTH-PRESETS user preset loaded")

-- The voice the instance holds picked again while the transport rolls with the lanes of
-- Level and Radio FX in Write, after edits to both (a take redone from the voice): Ardour
-- writes what it hears of the pick to the lanes, which it can do only on a thread of its
-- own (a thread it did not make crashes it). The pick returns, the session rolls on, and
-- every value is the voice's again.
local telephone = nil
for index = 1, #names do
  if names[index] == "Vintage Telephone" then telephone = index end
end
if not telephone then fail("no factory voice \"Vintage Telephone\"") end
pick(plugin, pi, telephone)
local level, radio = c.find(pi, "Master / Level", "Level"), c.find(pi, "Radio FX", "Enabled")
c.set(plugin, level, (-6 + 24) / 36, "Level")
c.set(plugin, radio, 0.0, "Radio FX")
local function lane_state(id, state)
  local ac = plugin:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, id),
                                                         false)
  if ac:isnil() then fail("no automation lane for parameter " .. id) end
  ac:set_automation_state(state)
end
lane_state(level, ARDOUR.AutoState.Write)
lane_state(radio, ARDOUR.AutoState.Write)
local start = s:transport_sample()
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
if not wait_until(20, function() return s:transport_sample() - start >= 12000 end) then fail("the transport did not roll") end
print("TESSARYNTH-PRESETS picking Vintage Telephone again while rolling, lanes in Write")
if not pi:load_preset(pi:preset_by_label("Vintage Telephone")) then fail("Ardour could not load \"Vintage Telephone\" again") end
local picked_at = s:transport_sample()
if not wait_until(20, function() return s:transport_sample() - picked_at >= 24000 end) then
  fail("the transport stopped rolling after the pick")
end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until(20, function() return not s:transport_rolling() end)
lane_state(level, ARDOUR.AutoState.Off)
lane_state(radio, ARDOUR.AutoState.Off)
if not wait_until(10, function() return (reads_as(plugin, telephone)) end) then
  local _, id = reads_as(plugin, telephone)
  fail(string.format("after picking \"Vintage Telephone\" again while rolling parameter %d (%s) reads %s, the voice has %s",
                     id, pi:parameter_label(id), tostring(ARDOUR.LuaAPI.get_processor_param(plugin, id, true)),
                     tostring(expected[telephone][id])))
end
print("TESSARYNTH-PRESETS held voice picked again while rolling")

-- A fresh instance whose values were edited: the first voice, picked, is loaded although the
-- program parameter already reads it.
local second = c.new_track("second")
local fresh, fresh_info = c.insert(second)
-- Its values read once, as Ardour's window does while it shows them: Ardour hands a value
-- it set to the plug-in's controller only when it reads it back.
reads_as(fresh, 1)
c.set(fresh, pitch, 1.0, "Pitch of the fresh instance")
-- Some cycles, so the edit has reached the processor of the new track as it has in a
-- session in use.
c.roll(12000)
pick(fresh, fresh_info, 1)
print("TESSARYNTH-PRESETS first voice picked over edits")

print("TESSARYNTH-PRESETS SESSION OK")
close_session()
os.exit(0)
