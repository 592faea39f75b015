% The history of the decisions, and its garbage collector.

:- module(montavo_history,
	[ last_output_parameters/3,
	  last_output/2,
	  last_output/3,
	  last_output_optimized/2,
	  last_output_optimized/3,
	  cache_last_output/1,
	  pred_last_output/4,
	  pred_last_output_parameters/5,
	  no_output_yet/0,
	  shown_before/2,
	  camera_before_current/2,
	  garbage_collector/1
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% History of decisions
% ---------------------------------------------------------------------------

%!	last_output_parameters(+T, -Camera, -Parameters)
%
%	The newest output at or before T.

last_output_parameters(T, Camera, Parameters) :-
	output(T0, C0, P0),
	T0 =< T,
	!,
	Camera = C0,
	Parameters = P0.
last_output_parameters(T, Camera, Duration, Parameters) :-
	history_summary(T, Summary),
	Summary = run(T0, C0, Start, _, _),
	Duration is T - Start,
	Camera = C0,
	output(T0, C0, P0),
	!,
	Parameters = P0.
% The newest output at or before T (time T0, camera C0), the start of its run and
% the newest output before the run (time TP, camera Previous; none when there is
% none).  Within a step, where it is asked many times, it is computed once.
history_summary(T, Summary) :-
	( history_cache(T, Summary0) -> true
	; findall(T1-C1, ( output(T1, C1, _), T1 =< T ), [T0-C0|Older]),
		previous_run(Older, C0, T0, Start, Previous, TP),
		Summary0 = run(T0, C0, Start, Previous, TP),
		( step_in_progress(T) -> assertz(history_cache(T, Summary0)) ; true ) ),
	Summary = Summary0.
% The run of Camera begins after the newest earlier output with another camera.
previous_run([], _, Start, Start, none, none).
previous_run([T1-C1|Older], Camera, Start0, Start, Previous, TP) :-
	( C1 == Camera -> previous_run(Older, Camera, T1, Start, Previous, TP)
	; Start = Start0, Previous = C1, TP = T1 ).

%!	last_output(+T, -Camera)
%
%	The camera of the newest output at or before T.

last_output(T, Camera) :-
	last_output_parameters(T, Camera, _).

%!	last_output(+T, -Camera, -Duration)
%
%	The same, and how long that camera has been shown.

last_output(T, Camera, Duration) :-
	last_output_parameters(T, Camera, Duration, _).

%!	last_output_optimized(+T, -Camera)
%
%	The current camera, cached once per step.

last_output_optimized(T, Camera) :-
	last_output_optimized(T, Camera, _).

%!	last_output_optimized(+T, -Camera, -Duration)
%
%	The current camera and how long it has been shown, cached once per step.

last_output_optimized(T, Camera, Duration) :-
	( last_output_actual(T, C0, D0) -> Camera = C0, Duration = D0
	; last_output(T, Camera, Duration) ).

%!	cache_last_output(+T)
%
%	Caches the current camera of the step T (last_output_actual/3).

cache_last_output(T) :-
	retractall(last_output_actual(_, _, _)),
	( last_output(T, Camera, Duration) -> assertz(last_output_actual(T, Camera, Duration)) ; true ).

%!	pred_last_output(+T, +Candidate, -Previous, -Duration)
%
%	The camera shown before the current run, and the run's length, seen from a cut to Candidate.

pred_last_output(T, Candidate, Previous, Duration) :-
	pred_last_output_parameters(T, Candidate, Previous, Duration, _).

%!	pred_last_output_parameters(+T, +Candidate, -Previous, -Duration, -PreviousParameters)
%
%	pred_last_output/4 with the parameters of the output that showed Previous.

pred_last_output_parameters(T, Candidate, Previous, Duration, PreviousParameters) :-
	history_summary(T, run(T0, C0, Start, Previous0, TP)),
	( C0 \== Candidate ->
		Previous = C0,
		Duration = 0,
		output(T0, C0, P0),
		!,
		PreviousParameters = P0
	; Previous0 \== none,
		Previous = Previous0,
		Duration is T - Start,
		output(TP, Previous0, P1),
		!,
		PreviousParameters = P1 ).

%!	no_output_yet
%
%	No decision has been recorded since init_main.

no_output_yet :-
	\+ output(_, _, _).

%!	shown_before(+T, ?Camera)
%
%	Camera was shown before T.

shown_before(T, Camera) :-
	output(T0, Camera, _),
	T0 < T,
	!.

%!	camera_before_current(?T, ?Previous)
%
%	The camera shown before the current one.

camera_before_current(T, Previous) :-
	last_output(T, Current),
	pred_last_output(T, Current, Previous, _).

% ---------------------------------------------------------------------------
% Garbage collector
% ---------------------------------------------------------------------------

oldest_output_time(T) :-
	predicate_property(output(_, _, _), number_of_clauses(Count)),
	Count > 0,
	nth_clause(output(_, _, _), Count, Ref),
	clause(output(T, _, _), true, Ref).

%!	garbage_collector(?T)
%
%	In the offline modes heads, movements and slides were made for the whole
%	recording at init; they stay, so that a restart with init_main sees them again.

garbage_collector(T) :-
	rule_configuration(s_garbage_collector, Window),
	Cutoff is T - Window,
	( once(( output(T1, _, _), T1 >= Cutoff )), oldest_output_time(Oldest), Oldest < Cutoff ->
		forall(( output(T0, C0, P0), T0 < Cutoff ), retract(output(T0, C0, P0))),
		retractall(history_cache(_, _))
	; true ),
	( test_mode([realtime]) ->
		( once(( slide(T2, _), T2 >= Cutoff )) ->
			forall(( slide(T3, C3), T3 < Cutoff ), retract(slide(T3, C3)))
		; true ),
		forget_oldest(head(_, _, _, _, _, _, _, _, _, _), Cutoff),
		forget_oldest(head_move(_, _, _, _), Cutoff),
		forget_oldest(hand_move(_, _, _, _), Cutoff)
	; true ),
	( test_mode([realtime, half_realtime]) -> forget_person_activity(Cutoff) ; true ).
% In real time heads and movements come step by step, oldest first: drop them from
% the oldest on while it is older than Cutoff, so that a step costs only what it
% removes instead of a walk over the last two minutes.
forget_oldest(Template, Cutoff) :-
	copy_term(Template, Fact),
	( once(Fact), arg(1, Fact, T), T < Cutoff ->
		retract(Fact),
		forget_oldest(Template, Cutoff)
	; true ).
% The activities of the real-time modes are made step by step, oldest first: drop
% them from the oldest on, so that a step costs only what it removes.
forget_person_activity(Cutoff) :-
	( once(person_activity(T, _, _)), T < Cutoff ->
		retractall(person_activity(T, _, _)),
		forget_person_activity(Cutoff)
	; true ).
