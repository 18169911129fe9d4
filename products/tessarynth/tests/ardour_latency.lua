-- Headless Ardour session on the dummy back end for the latency check: a take of the back
-- end's impulses on a track with Tessarynth, saved as two snapshots that differ only in the
-- Pitch module: "pitch-off" and "pitch-on". Each export then opens its snapshot afresh, so
-- Ardour reads the plug-in's latency as it activates it.
io.stdout:setvbuf("no")

local function fail(text)
  print("TESSARYNTH-LATENCY FAIL " .. text)
  os.exit(1)
end

local function wait_until(seconds, ready)
  for _ = 1, math.floor(seconds * 20) do
    if ready() then return true end
    ARDOUR.LuaAPI.usleep(50000)
  end
  return ready()
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Impulses")
local s = create_session(os.getenv("TESSARYNTH_SESSION_DIR") or fail("no session folder"), "latency", 48000)
if not s then fail("no session") end
local track = s:new_audio_track(1, 2, nil, 1, "voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
                :front()

-- The take, recorded before the plug-in is on the track (as in the interop session).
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

local plugin = ARDOUR.LuaAPI.new_plugin(s, "Tessarynth", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then fail("the plug-in could not be created") end
if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then fail("the plug-in could not be inserted") end
plugin:activate()
local pi = plugin:to_insert():plugin(0)
local pitch, mix = nil, nil
for id = 0, pi:parameter_count() - 1 do
  local label = pi:parameter_label(id)
  if label:find("^Pitch") and label:find("Enabled$") then pitch = id end
  if label:find("^Pitch") and label:find("Mix$") then mix = id end
end
if not pitch then fail("no Pitch switch") end
if not mix then fail("no Pitch mix") end
print("Pitch switch: parameter " .. pitch .. " (" .. pi:parameter_label(pitch) .. ")")
-- The impulses are a ~130 Hz pulse train, which the corrector would retune and so move
-- later impulses on their own; at mix 0 the module is its plain delay, the same latency.
ARDOUR.LuaAPI.set_processor_param(plugin, mix, 0.0)
wait_until(10, function() return ARDOUR.LuaAPI.get_processor_param(plugin, mix, true) < 0.01 end)
if ARDOUR.LuaAPI.get_processor_param(plugin, mix, true) >= 0.01 then fail("Pitch mix did not go to 0") end

local function save_with_pitch(on, snapshot)
  ARDOUR.LuaAPI.set_processor_param(plugin, pitch, on and 1.0 or 0.0)
  wait_until(10, function() return (ARDOUR.LuaAPI.get_processor_param(plugin, pitch, true) >= 0.5) == on end)
  if (ARDOUR.LuaAPI.get_processor_param(plugin, pitch, true) >= 0.5) ~= on then fail("Pitch did not switch") end
  -- A few cycles so the plug-in's state holds the switch before the save.
  local start = s:transport_sample()
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_until(20, function() return s:transport_sample() - start >= 12000 end)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_until(20, function() return not s:transport_rolling() end)
  s:save_state(snapshot, false, false, false, false, false)
  print("saved " .. snapshot)
end
save_with_pitch(false, "pitch-off")
save_with_pitch(true, "pitch-on")
print("TESSARYNTH-LATENCY SESSION OK")
close_session()
os.exit(0)
