-- What the headless Ardour sessions of the interop tests share: a session on the dummy back
-- end, a take recorded before the plug-in is on its track, Tessarynth inserted, its
-- parameters found by label, the transport rolled for a while. Loaded with
-- dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")); `tag` prefixes every failure line
-- ("<tag> FAIL ..."), which the calling shell script looks for.
io.stdout:setvbuf("no")

local common = {}

function common.new(tag)
  local c = { tag = tag }

  function c.fail(text)
    print(tag .. " FAIL " .. text)
    os.exit(1)
  end

  -- Polls `ready` every 50 ms until it holds or `seconds` pass: on a loaded machine the dummy
  -- engine's cycles come late, so a fixed sleep can end before the host has moved.
  function c.wait_until(seconds, ready)
    for _ = 1, math.floor(seconds * 20) do
      if ready() then return true end
      ARDOUR.LuaAPI.usleep(50000)
    end
    return ready()
  end

  function c.read_lines(path)
    local f = io.open(path, "r") or c.fail("cannot read " .. path)
    local lines = {}
    for line in f:lines() do lines[#lines + 1] = line end
    f:close()
    return lines
  end

  -- "<id> <value>" lines, as tessarynth-voice-values prints a voice.
  function c.read_values(path)
    local values = {}
    for _, line in ipairs(c.read_lines(path)) do
      local id, value = line:match("^(%d+) (%S+)$")
      values[tonumber(id)] = tonumber(value)
    end
    return values
  end

  -- A session named `name` in $TESSARYNTH_SESSION_DIR on the dummy back end's `device`
  -- ("Impulses", "Sine Wave", "Silence").
  function c.session(device, name)
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    backend:set_device_name(device)
    local s = create_session(os.getenv("TESSARYNTH_SESSION_DIR") or c.fail("no session folder"), name, 48000)
    if not s then c.fail("no session") end
    c.s = s
    return s
  end

  function c.new_track(name)
    return c.s:new_audio_track(1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
             :front()
  end

  function c.count_takes(track)
    local n = 0
    for _ in track:playlist():region_list():iter() do n = n + 1 end
    return n
  end

  -- A take of at least `samples` of the back end's input on `track`. The butler thread writes
  -- the take's region some time after the stop, late on a loaded machine, so this waits for
  -- it; a roll the engine never started is recorded once more (the plug-in is not on the
  -- track yet: nothing here is ours).
  function c.record_take(track, samples)
    local s = c.s
    for attempt = 1, 3 do
      track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
      s:maybe_enable_record(false)
      local start = s:transport_sample()
      s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
      ARDOUR.LuaAPI.usleep(1500000)
      c.wait_until(20, function() return s:transport_sample() - start >= samples end)
      s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
      c.wait_until(20, function() return not s:transport_rolling() end)
      c.wait_until(20, function() return c.count_takes(track) >= 1 end)
      s:disable_record(false, false)
      track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
      if c.count_takes(track) >= 1 then return end
      print("attempt " .. attempt .. " recorded no take")
    end
    c.fail("no take was recorded")
  end

  -- Tessarynth first on `route`, active unless `active` is false: the processor and the
  -- plug-in behind it.
  function c.insert(route, active)
    local plugin = ARDOUR.LuaAPI.new_plugin(c.s, "Tessarynth", ARDOUR.PluginType.VST3, "")
    if plugin:isnil() then c.fail("the plug-in could not be created") end
    if route:add_processor_by_index(plugin, 0, nil, active ~= false) ~= 0 then c.fail("the plug-in could not be inserted") end
    if active ~= false then plugin:activate() end
    return plugin, plugin:to_insert():plugin(0)
  end

  -- The parameter whose label starts with `prefix` and ends with `suffix` ("Pitch", "Enabled").
  function c.find(pi, prefix, suffix)
    for id = 0, pi:parameter_count() - 1 do
      local label = pi:parameter_label(id)
      if label:find("^" .. prefix) and label:find(suffix .. "$") then return id end
    end
    c.fail("no " .. prefix .. " " .. suffix)
  end

  -- Sets a parameter through the host and waits until it reads back on the right side of 0.5
  -- (switches) or within 0.01 (values).
  function c.set(plugin, id, value, what)
    ARDOUR.LuaAPI.set_processor_param(plugin, id, value)
    local function there()
      local got = ARDOUR.LuaAPI.get_processor_param(plugin, id, true)
      return got ~= nil and math.abs(got - value) < 0.01
    end
    if not c.wait_until(10, there) then c.fail((what or ("parameter " .. id)) .. " did not go to " .. value) end
  end

  -- At least `samples` of audio through the session.
  function c.roll(samples)
    local s = c.s
    local start = s:transport_sample()
    s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    c.wait_until(20, function() return s:transport_sample() - start >= samples end)
    local rolled = s:transport_sample() - start
    s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    c.wait_until(20, function() return not s:transport_rolling() end)
    return rolled
  end

  -- A snapshot after some audio, so the plug-in's state holds what was set before it.
  function c.save(snapshot)
    c.roll(12000)
    c.s:save_state(snapshot, false, false, false, false, false)
    print("saved " .. snapshot)
  end

  return c
end

return common
