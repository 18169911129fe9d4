-- Headless Ardour, where no timer runs and nothing calls the plug-in again after a value is
-- set or a preset picked: the session is exported exactly as a user would, with no value
-- read back before it. The plug-in cannot tell Ardour of a new latency then, so the audio
-- must carry none it did not read: each export's impulses sit where the take has them.
--   unread-set     the Pitch module's mix set to 0 (a plain delay), Pitch on, no read
--   read           then a value set and read back: the plug-in tells Ardour, whose
--                  compensation follows, and the export stays in place
--   unread-preset  a fresh instance, "Modern Pop Gloss" (the Pitch module on) picked from
--                  Ardour's preset list (the voice's other modules reshape the impulses, so
--                  only an offset by the plug-in's latency counts there)
-- and "dry", the session before the plug-in is on its track, as the exports' reference.
-- Writes the exports into $TESSARYNTH_EXPORT_DIR. Shared set-up: ardour_common.lua.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-UNREAD")
local out = os.getenv("TESSARYNTH_EXPORT_DIR") or c.fail("no export folder")

local s = c.session("Impulses", "unread")
local track = c.new_track("voice")
c.record_take(track, 96000)

-- The whole session through Ardour's own export (what its export dialog runs), as WAV at the
-- session's rate.
local function export(name)
  local e = s:simple_export()
  if not e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348") then c.fail("no WAV export preset") end
  e:set_folder(out)
  e:set_name(name)
  e:set_range(s:current_start_sample(), s:current_end_sample())
  if not e:check_outputs() then c.fail("nothing to export") end
  if not e:run_export() then c.fail("the export of " .. name .. " failed") end
  print("exported " .. name .. " (Ardour compensates " .. track:signal_latency() .. " frames)")
end

export("dry")
local plugin, pi = c.insert(track)
local pitch, mix = c.find(pi, "Pitch", "Enabled"), c.find(pi, "Pitch", "Mix")
-- Some audio through the plug-in first, as a session that plays before the user picks.
c.roll(12000)

ARDOUR.LuaAPI.set_processor_param(plugin, mix, 0.0)
ARDOUR.LuaAPI.set_processor_param(plugin, pitch, 1.0)
c.roll(12000)
export("unread-set")

-- A value other than the one it holds, so Ardour hands it to the controller as it reads it.
-- The value reaches the plug-in with a later block: read back as a mixer strip redraws it,
-- until the compensation follows.
c.set(plugin, mix, 0.001, "Pitch mix")
local function read_back()
  ARDOUR.LuaAPI.get_processor_param(plugin, mix, true)
  return track:signal_latency() > 0
end
if not c.wait_until(20, read_back) then
  c.fail("Ardour compensates no latency once it read a value back")
end
export("read")

if track:remove_processor(plugin, nil, true) ~= 0 then c.fail("the plug-in could not be removed") end
local fresh, fresh_pi = c.insert(track)
c.roll(12000)
local r = fresh_pi:preset_by_label("Modern Pop Gloss") or c.fail("\"Modern Pop Gloss\" is not in Ardour's preset list")
if not fresh_pi:load_preset(r) then c.fail("Ardour could not load \"Modern Pop Gloss\"") end
c.roll(12000)
export("unread-preset")
print("TESSARYNTH-UNREAD SESSION OK")
close_session()
os.exit(0)
